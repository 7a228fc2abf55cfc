#include <cstdio>

// The field driver is built up step by step; until its polling exists it refuses to run.
int main()
{
    std::fprintf(stderr, "fielddriver: not available in this build\n");
    return 1;
}
