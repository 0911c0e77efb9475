#include "MacPlatform/MacDefaultSettings.h"

#include "MacOnLinux/Preferences.h"
#include "MacPlatform/MacDoAuthorizedCommand.h"

#include <QTextCodec>

using maclinux::PrefUser;
using maclinux::PrefValue;

namespace {

// A value converts into a buffer of this size, its terminating NUL included.
constexpr int kBufferSize = 4096;

QTextCodec* macRoman()
{
    static QTextCodec* const codec = QTextCodec::codecForName("Apple Roman");
    return codec;
}

// The text in Mac Roman; false when a character has no Mac Roman code or
// the bytes would not fit the buffer.
bool toMacRoman(const QString& text, std::string& bytes)
{
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QByteArray converted = macRoman()->fromUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars > 0 || converted.size() >= kBufferSize)
        return false;
    bytes = converted.toStdString();
    return true;
}

std::string textOf(const std::optional<PrefValue>& value)
{
    std::string result;
    if (value && value->type == PrefValue::Type::String
        && !toMacRoman(QString::fromUtf8(value->text.data(), static_cast<int>(value->text.size())), result))
        result.clear();
    return result;
}

} // namespace

std::string MacReadGlobalDefaultSetting(const QString& domain, const QString& key)
{
    return textOf(maclinux::copyValue(key.toStdString(), domain.toStdString(), PrefUser::Any));
}

std::string MacReadLocalDefaultSetting(const QString& domain, const QString& key)
{
    return textOf(maclinux::copyAppValue(key.toStdString(), domain.toStdString()));
}

std::string MacReadAnyDefaultSetting(const QString& domain, const QString& key)
{
    const std::string global = MacReadGlobalDefaultSetting(domain, key);
    if (!global.empty())
        return global;
    return MacReadLocalDefaultSetting(domain, key);
}

std::string MacReadAnyDefaultSettingCharKeys(const char* product, const char* key)
{
    return MacReadAnyDefaultSetting(QStringLiteral("com.quorv.") + QString::fromUtf8(product), QString::fromUtf8(key));
}

bool MacWriteLocalDefaultSetting(const QString& domain, const QString& key, const char* value)
{
    const std::string domainName = domain.toStdString();
    if (value && *value)
        maclinux::setAppValue(key.toStdString(), PrefValue::fromString(macRoman()->toUnicode(value).toStdString()),
                              domainName);
    else
        maclinux::setAppValue(key.toStdString(), std::nullopt, domainName);
    return maclinux::appSynchronize(domainName);
}

bool MacWriteGlobalDefaultSetting(const QString& domain, const char* key, const char* value,
                                  AuthorizationRef authorization)
{
    if (!authorization || !key)
        return false;
    // The readers and the `defaults` tool name a domain's file in UTF-8, as
    // the file system's names are; a path in Mac Roman would name a file that
    // no reader opens. A path too long for the buffer is not cut (that
    // would name another file): nothing is written.
    const std::string path = "/Library/Preferences/" + domain.toStdString();
    if (path.size() >= size_t(kBufferSize))
        return false;

    const char* writeArguments[] = {"write", path.c_str(), key, value, nullptr};
    const char* deleteArguments[] = {"delete", path.c_str(), key, nullptr};
    const bool ran = runCommandWithAuthority(authorization, "/usr/bin/defaults",
                                             value && *value ? writeArguments : deleteArguments);
    maclinux::appSynchronize(domain.toStdString());
    return ran;
}
