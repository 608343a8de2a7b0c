// A program with one planted fault, chosen by its argument: a signed overflow or a read past
// the end of a heap block. Built with the sanitizer build's flags, it must be stopped at the
// fault; "not stopped" on its output means the sanitizers let it through.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <memory>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // argc keeps the compiler from working out the faults, or the answer, beforehand.
    if (strcmp(argv[1], "overflow") == 0) {
        volatile int largest = INT_MAX;
        int sum = largest + (argc - 1);
        printf("not stopped: %d\n", sum);
    } else if (strcmp(argv[1], "out-of-bounds") == 0) {
        std::unique_ptr<int[]> block(new int[4]());
        volatile int past = block[argc + 2];
        printf("not stopped: %d\n", past);
    } else {
        return 2;
    }
    return 0;
}
