// Stands in for the system's elevation program (pkexec) in tests:
//   elevation_standin PROGRAM [ARGS...]
// Appends one line to the file named by MERIDON_TEST_ELEVATION_RECORD, when
// set, for every request. MERIDON_TEST_ELEVATION_ANSWER decides the answer:
// "grant" (the default) runs PROGRAM, as root when this program is installed
// set-user-id root; "cancel" exits 126 as pkexec does when the user dismisses
// its dialog; "deny" exits 127 as for a user who is not authorized.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (const char* record = getenv("MERIDON_TEST_ELEVATION_RECORD")) {
        if (FILE* f = fopen(record, "a")) {
            fprintf(f, "asked by uid %d\n", static_cast<int>(getuid()));
            fclose(f);
        }
    }
    const char* answer = getenv("MERIDON_TEST_ELEVATION_ANSWER");
    if (answer && strcmp(answer, "cancel") == 0)
        return 126;
    if (answer && strcmp(answer, "deny") == 0)
        return 127;
    if (argc < 2)
        return 127;
    if (geteuid() == 0 && (setgid(0) != 0 || setuid(0) != 0))
        return 127;
    execv(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
