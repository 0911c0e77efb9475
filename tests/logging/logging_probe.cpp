// Runs the process log the way a program does, for tests that need a
// program of their own name, environment or clock.
//   logging_probe start [message]   ShouldStartMacLogging, then log_msg(message)
//   logging_probe datestr_file      prints datestr_file's text
#include "MacXUtils/Logging.h"

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc >= 2 && strcmp(argv[1], "datestr_file") == 0) {
        char buffer[64];
        datestr_file(buffer);
        printf("%s\n", buffer);
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "start") == 0) {
        const bool started = ShouldStartMacLogging();
        if (argc >= 3)
            log_msg("%s", argv[2]);
        printf("%s\n", started ? "true" : "false");
        return 0;
    }
    fprintf(stderr, "usage: logging_probe start [message] | datestr_file\n");
    return 2;
}
