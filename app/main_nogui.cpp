/*
 * Prints a single version line and exits with status 0.
 */
#include <cstdio>

int main()
{
    std::puts("Tellurion v4.12r1");
    return 0;
}
