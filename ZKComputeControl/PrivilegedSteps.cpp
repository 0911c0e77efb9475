/*
 * Runs system tools as root under gMacAuthorizationRef and makes chown and chgrp arguments.
 * Authorization is asked for only while none is held.
 */
#include "ZKComputeControl/PrivilegedSteps.h"

#include "MacPlatform/MacDoAuthorizedCommand.h"
#include "MacXUtils/Logging.h"
#include "ZKComputeControl/PrivilegeDialogs.h"
#include "ZKComputeControl/SetupMessages.h"
#include "ZKComputeControl/UsersAndGroups.h"

#include <cstdarg>
#include <vector>

bool havePrivileges()
{
    return gMacAuthorizationRef || establishPrivsForSetup() == 0;
}

bool runPrivileged(const char* tool, std::initializer_list<const char*> args)
{
    // The tool's argv is args with a terminating null pointer added; the tool's own path is not
    // put in front of args.
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    return runCommandWithAuthority(gMacAuthorizationRef, tool, argv.data());
}

bool runPrivilegedStep(StepReport report, const char* tool, std::initializer_list<const char*> args,
                       const char* format, ...)
{
    if (runPrivileged(tool, args))
        return true;
    va_list formatArgs;
    va_start(formatArgs, format);
    // The message is formatted only after the step has failed.
    const std::string text = formatMessageV(format, formatArgs);
    va_end(formatArgs);
    switch (report) {
    case StepReport::StderrAndLog:
        reportBoth("%s", text.c_str());
        break;
    case StepReport::LogOnly:
        log_msg("%s", text.c_str());
        break;
    case StepReport::StderrOnly:
        reportStderr("%s", text.c_str());
        break;
    }
    return false;
}

std::string ownerArgument(uid_t user, gid_t group)
{
    // A machine without the group: the folder goes to the user all the same.
    if (group == kNoSuchGroup)
        return ownerArgument(user);
    // User 501 with group 80 gives "+501:+80".
    return formatMessage("+%u:+%u", static_cast<unsigned>(user), static_cast<unsigned>(group));
}

std::string ownerArgument(uid_t user)
{
    return formatMessage("+%u", static_cast<unsigned>(user));
}

std::string groupArgument(gid_t group)
{
    return formatMessage("+%u", static_cast<unsigned>(group));
}
