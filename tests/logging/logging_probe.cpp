// Runs the process log the way a program does, for tests that need a
// program of their own name, environment or clock. The arguments are steps,
// run in order:
//   start                  ShouldStartMacLogging; prints "true" or "false"
//   msg TEXT               log_msg("%s", TEXT)
//   await PATH             waits until PATH exists (60 s at most)
//   many COUNT SIZE CHAR   COUNT entries, each SIZE times CHAR and a line feed
//   timemsg TEXT           log_time_msg(<a pointer never to be read>, "%s", TEXT)
//   xaction KEY BANNER     OpenXactionLog(KEY, BANNER)
//   open PATH BANNER       OpenMacLogWithBanner(PATH, BANNER)
//   mkdir PATH             makes the folder PATH
//   datestr_file           prints datestr_file's text
#include "MacXUtils/Logging.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char* step = argv[i];
        const bool hasOne = i + 1 < argc;
        const bool hasTwo = i + 2 < argc;
        if (strcmp(step, "start") == 0) {
            printf("%s\n", ShouldStartMacLogging() ? "true" : "false");
        } else if (strcmp(step, "msg") == 0 && hasOne) {
            log_msg("%s", argv[++i]);
        } else if (strcmp(step, "await") == 0 && hasOne) {
            const char* path = argv[++i];
            for (int waited = 0; access(path, F_OK) != 0 && waited < 60000; ++waited)
                usleep(1000);
        } else if (strcmp(step, "many") == 0 && i + 3 < argc) {
            const int count = atoi(argv[i + 1]);
            const std::string text = std::string(strtoul(argv[i + 2], nullptr, 10), argv[i + 3][0]) + "\n";
            for (int n = 0; n < count; ++n)
                log_msg("%s", text.c_str());
            i += 3;
        } else if (strcmp(step, "timemsg") == 0 && hasOne) {
            log_time_msg(reinterpret_cast<void*>(1), "%s", argv[++i]);
        } else if (strcmp(step, "xaction") == 0 && hasTwo) {
            OpenXactionLog(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (strcmp(step, "open") == 0 && hasTwo) {
            OpenMacLogWithBanner(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (strcmp(step, "mkdir") == 0 && hasOne) {
            mkdir(argv[++i], 0755);
        } else if (strcmp(step, "datestr_file") == 0) {
            char buffer[64];
            datestr_file(buffer);
            printf("%s\n", buffer);
        } else {
            fprintf(stderr, "logging_probe: unknown step %s\n", step);
            return 2;
        }
        fflush(stdout);
    }
    return 0;
}
