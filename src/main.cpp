// hello: write one greeting line to standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

int main()
{
    std::cout << "Hello, World!" << std::endl;

    // A greeting that never arrived must not look like success to a caller.
    if (!std::cout) {
        const int error = errno; // before stderr's own I/O can change it
        (void)std::fprintf(stderr, "hello: write error: %s\n", std::strerror(error));
        return EXIT_FAILURE;
    }
    return 0;
}
