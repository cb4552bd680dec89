# libVellumNew.so: only the declarations that VELLUMNEW_API marks are
# visible; every other symbol is hidden at compile time.
target_link_options(VellumNew PRIVATE -Wl,--no-undefined -Wl,--as-needed)
