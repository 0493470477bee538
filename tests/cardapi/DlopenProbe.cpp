// A host loading a library with dlopen, as an audio application loads the
// driver: reports whether the load succeeded and carries on either way.
#include <dlfcn.h>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s library\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        std::printf("refused: %s\n", why != nullptr ? why : "(no reason)");
        return 3;
    }
    std::printf("loaded\n");
    dlclose(library);
    return 0;
}
