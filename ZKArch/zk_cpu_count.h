#pragma once
// The kernel's processor count.

extern "C" {
// Store the number of processors and return 0; -1 for a null pointer. A
// non-zero report flag writes "  system reports <n> processors" to standard
// error, once per call. When the system cannot say, 0 is stored.
int zk_cpu_logical_count(int* count, int report);
int zk_cpu_count(int* count, int report);
}
