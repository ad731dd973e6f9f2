// A recogniser that answers at once: it writes "<-of value>.txt" with a fixed sentence and exits 0, so a
// benchmark measures Talvo's own work around the run and not the decoding.
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char* argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-of") == 0) {
            std::ofstream out(std::string(argv[i + 1]) + ".txt");
            out << "the quick brown fox jumps over the lazy dog\n";
        }
    }
    return 0;
}
