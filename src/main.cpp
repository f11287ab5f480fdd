// hello: write one greeting line to standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#ifdef _WIN32
#include <io.h>
#define close _close // the C runtime's name for it
#define STDOUT_FILENO 1
#else
#include <unistd.h>
#endif

int main()
{
    std::cout << "Hello, World!" << std::endl;

    // A greeting that never arrived must not look like success to a caller.
    // Some file systems (NFS, for one) report a failed write only when the
    // file is closed, so close standard output here: left to exit, that
    // error would be lost. The flush above left nothing for exit to write.
    if (!std::cout || close(STDOUT_FILENO) != 0) {
        (void)std::fprintf(stderr, "hello: write error: %s\n", std::strerror(errno));
        return EXIT_FAILURE;
    }
    return 0;
}
