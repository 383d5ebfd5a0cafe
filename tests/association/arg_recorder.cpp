// Stands in for the program when a desktop launcher starts it: writes the
// arguments it was given, argv[0] included, each ended by a zero byte, to the
// file named by KORVANE_ARGS_OUT. Written beside it and renamed, so a reader
// never sees half of it.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("KORVANE_ARGS_OUT");
    if (out == nullptr || *out == '\0')
        return 2;
    const std::string partial = std::string(out) + ".part";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr)
        return 3;
    bool ok = true;
    for (int i = 0; i < argc; ++i) {
        const std::string argument(argv[i]);
        ok = ok &&
             std::fwrite(argument.c_str(), 1, argument.size() + 1, file) == argument.size() + 1;
    }
    ok = std::fclose(file) == 0 && ok;
    return ok && std::rename(partial.c_str(), out) == 0 ? 0 : 4;
}
