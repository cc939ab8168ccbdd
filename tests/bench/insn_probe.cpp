// insn_probe <n>: runs a loop of four instructions n times, and nothing else
// that depends on n (give every n with the same number of digits).
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    long n = std::strtol(argv[1], nullptr, 10);
    if (n < 1) return 2;
    long a = 0;
    long b = 0;
    __asm__ __volatile__(
        "1:\n\t"
        "addq $1, %1\n\t"
        "addq $2, %2\n\t"
        "subq $1, %0\n\t"
        "jnz 1b"
        : "+r"(n), "+r"(a), "+r"(b)
        :
        : "cc");
    return a == b ? 1 : 0;
}
