// The second service: blocks from the C runtime's heap with an operator-new
// style retry through an installable handler. It takes no lock of ours.
#include <cstdlib>

#include "include/VellumNew.h"

namespace vellum {

int default_new_handler(unsigned int /*size*/) { return 0; }

// Statically initialised, so the slot holds the default from load on.
VellumNewHandler new_handler = default_new_handler;

}  // namespace vellum

void* VellumNew(unsigned int size) {
    for (;;) {
        void* block = std::malloc(size);
        if (block != nullptr) {
            return block;
        }
        // Read anew each round: a handler may install another.
        VellumNewHandler handler = __atomic_load_n(&vellum::new_handler, __ATOMIC_ACQUIRE);
        // An empty slot gives up rather than calling through null.
        if (handler == nullptr || handler(size) == 0) {
            return nullptr;
        }
    }
}

void VellumDelete(void* pointer) { std::free(pointer); }

// One atomic exchange, so concurrent installers each get a distinct
// previous handler back.
VellumNewHandler VellumSetNewHandler(VellumNewHandler handler) {
    return __atomic_exchange_n(&vellum::new_handler, handler, __ATOMIC_ACQ_REL);
}
