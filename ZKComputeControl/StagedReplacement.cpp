/*
 * Builds a stage folder name beside the target, then has make, copyFrom and putInPlace each run
 * one or two commands through runPrivilegedStep; the destructor removes a stage that was made but
 * not put in place. The steps depend on that order: copyFrom and putInPlace do nothing and fail
 * until make has succeeded.
 */
#include "ZKComputeControl/StagedReplacement.h"

#include "ZKComputeControl/PrivilegedSteps.h"

#include <sys/random.h>
#include <unistd.h>

namespace {

// Letters enough that a name someone put there first is never guessed; were
// it, mkdir refuses it and the replacement fails, harmlessly. So does a
// name that the process id alone makes, should the system give no random
// bytes.
std::string randomSuffix()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    // A failed or short read falls back to the process id.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::to_string(getpid());
    std::string suffix;
    for (unsigned char byte : bytes)
        suffix += kLetters[byte % (sizeof kLetters - 1)];
    return suffix;
}

} // namespace

StagedReplacement::StagedReplacement(const char* target, const char* who) : m_target(target), m_who(who)
{
    const size_t slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    const std::string name = m_target.substr(slash == std::string::npos ? 0 : slash + 1);
    // For "/etc/sysctl.conf" the stage is "/etc/.sysctl.conf.<suffix>" and the file is
    // "/etc/.sysctl.conf.<suffix>/sysctl.conf"; a target without a slash gets its stage in the
    // current directory.
    m_folder = folder + "." + name + "." + randomSuffix();
    m_file = m_folder + "/" + name;
}

StagedReplacement::~StagedReplacement()
{
    // Only a stage this object made and did not place is removed, together with any copied file
    // inside it.
    if (m_made && !m_placed)
        runPrivilegedStep(StepReport::StderrAndLog, "/bin/rm", {"-r", "-f", "--", m_folder.c_str()},
                          "%s: Unable to remove %s\n", m_who.c_str(), m_folder.c_str());
}

bool StagedReplacement::make(const std::string& failure)
{
    m_made = runPrivilegedStep(StepReport::StderrAndLog, "/bin/mkdir", {"-m", "0700", "--", m_folder.c_str()}, "%s",
                               failure.c_str());
    return m_made;
}

bool StagedReplacement::copyFrom(const char* source, const std::string& failure)
{
    // sync runs only after cp succeeds; either failure reports the caller's message.
    return m_made
        && runPrivilegedStep(StepReport::StderrAndLog, "/bin/cp", {"--", source, m_file.c_str()}, "%s", failure.c_str())
        && runPrivilegedStep(StepReport::StderrAndLog, "/bin/sync", {"--", m_file.c_str()}, "%s", failure.c_str());
}

bool StagedReplacement::putInPlace(const std::string& failure)
{
    m_placed = m_made
        && runPrivilegedStep(StepReport::StderrAndLog, "/bin/mv", {"-T", "--", m_file.c_str(), m_target.c_str()}, "%s",
                             failure.c_str());
    // After the rename the stage folder is empty, so rmdir removes it; a failure there is reported
    // but leaves the result true.
    if (m_placed)
        runPrivilegedStep(StepReport::StderrAndLog, "/bin/rmdir", {"--", m_folder.c_str()}, "%s: Unable to remove %s\n",
                          m_who.c_str(), m_folder.c_str());
    return m_placed;
}
