/*
 * Turns an install's result code into the sentence the conclusion page shows: the two
 * authorization outcomes translated, and kInstallFailed's own message passed through.
 */
#include "MacSpecific/TRNV/InstallResult.h"

#include "MacOnLinux/Authorization.h"

#include <QCoreApplication>

QString installFailureText(int code, const QString& message)
{
    // Translated in the conclusion page's context, where these texts have always been.
    switch (code) {
    case errAuthorizationCanceled:
        return QCoreApplication::translate("ConclusionPage", "Cancel was pressed.");
    case errAuthorizationDenied:
        return QCoreApplication::translate("ConclusionPage", "The username entered does not have admin privileges.");
    case kInstallFailed:
        return message;
    default:
        // For example, code 5 gives "A MacOS error occured (5)"; message is ignored in this case.
        return QStringLiteral("A MacOS error occured (%1)").arg(code);
    }
}
