#pragma once
// Installed memory, in MiB.

extern "C" {
// Stores the installed memory in MiB (the remainder below 1 MiB dropped)
// and returns 0; returns -1 for a null pointer. A non-zero report flag
// writes "  system reports <n>MB RAM" to standard error. When the system
// cannot say, 0 is stored.
int zk_ram(int* megabytes, int report);
}
