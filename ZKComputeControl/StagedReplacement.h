#pragma once
// A system file replaced with administrator rights, never rewritten in place:
// copying over the live file truncates it first, so a full volume or a step
// that fails would leave it cut or gone. The new file is made in a folder of
// its own beside the live one (so on its volume), by mkdir, which fails on a
// name that exists and gives mode 0700: nobody else can reach into it. The
// content is copied there, the caller gives the file its mode and owner;
// putInPlace renames it over the live file in one step (mv -T). Until then
// the live file is as it was, and a stage that was not put in place is
// removed with what it holds.
#include <string>

class StagedReplacement
{
public:
    // target: the live file; who: the operation, for the message of a
    // removal that fails. Nothing is made yet.
    StagedReplacement(const char* target, const char* who);
    ~StagedReplacement();
    StagedReplacement(const StagedReplacement&) = delete;
    StagedReplacement& operator=(const StagedReplacement&) = delete;

    // The new file, inside the stage folder.
    const char* path() const { return m_file.c_str(); }

    // Makes the stage folder with the held rights; failure (a whole message)
    // goes to standard error and the log when it cannot be made.
    bool make(const std::string& failure);
    // Copies source to the new file and has it reach the disk (sync), so that
    // what the rename puts in place is whole after a crash too.
    bool copyFrom(const char* source, const std::string& failure);
    // Renames the new file over the live one; failure as for make.
    bool putInPlace(const std::string& failure);

private:
    std::string m_target;
    std::string m_who;
    std::string m_folder;
    std::string m_file;
    bool m_made = false;
    bool m_placed = false;
};
