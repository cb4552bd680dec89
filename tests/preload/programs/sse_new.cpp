// A C++ program that stores SSE values into objects from operator new with
// aligned instructions, as g++ does on i386, where new must give 16-aligned
// memory. Blocks of other sizes in between move the addresses about. Prints
// "sum 499500".
#include <xmmintrin.h>

#include <cstdio>
#include <vector>

struct V {
    __m128 x;
};

int main() {
    constexpr int COUNT = 1000;
    constexpr int SIZE_STEPS = 7;
    std::vector<V*> keep;
    std::vector<char*> between;
    for (int i = 0; i < COUNT; i++) {
        V* v = new V;
        v->x = _mm_set1_ps(static_cast<float>(i));
        keep.push_back(v);
        between.push_back(new char[(i % SIZE_STEPS) * 8 + 1]);
    }
    float s = 0;
    for (V* v : keep) {
        float f[4];
        _mm_storeu_ps(f, v->x);
        s += f[0];
    }
    std::printf("sum %g\n", static_cast<double>(s));
    for (int i = 0; i < COUNT; i++) {
        delete keep[i];
        delete[] between[i];
    }
    return 0;
}
