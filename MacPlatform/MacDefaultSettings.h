#pragma once
// Preferences read and written as text. Values read come back as Mac Roman
// bytes of at most 4095 bytes; empty means there is no usable value (absent,
// not a text, a character outside Mac Roman, or too long). Domain first, key
// second, everywhere.
#include "MacOnLinux/Authorization.h"

#include <QString>
#include <string>

// The value for all users of this host.
std::string MacReadGlobalDefaultSetting(const QString& domain, const QString& key);
// The value by the standard search (this user first, then all users).
std::string MacReadLocalDefaultSetting(const QString& domain, const QString& key);
// The global value when it is not empty, else the local one.
std::string MacReadAnyDefaultSetting(const QString& domain, const QString& key);
// MacReadAnyDefaultSetting for the domain "com.quorv.<product>" (texts in UTF-8).
std::string MacReadAnyDefaultSettingCharKeys(const char* product, const char* key);

// Sets this user's value (Mac Roman text), or removes the key for a null or
// empty value; the result of saving the domain.
bool MacWriteLocalDefaultSetting(const QString& domain, const QString& key, const char* value);
// Sets the value for all users in "/Library/Preferences/<domain>.plist" by
// running "/usr/bin/defaults" under the authorization (key and value are
// handed to it unchanged), or removes the key for a null or empty value.
// The path names the domain in UTF-8, as the readers do. False without
// authorization (nothing runs), for a path longer than 4095 bytes, or when
// the tool failed.
bool MacWriteGlobalDefaultSetting(const QString& domain, const char* key, const char* value,
                                  AuthorizationRef authorization);
