#include <cstring>
#include <iostream>

#include "bridge/pipe.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--pipe") == 0) return Pipe::serve(std::cin, std::cout);
    std::cerr << "brinefold: окно ещё не готово; запустите с --pipe\n";
    return 2;
}
