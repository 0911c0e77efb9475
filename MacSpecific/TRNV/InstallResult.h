#pragma once
// The result of an install and the text the conclusion page shows for a
// failed one.
#include <QString>

// A failed install whose own text says what went wrong: a preparation step of
// the conclusion page, or the copy thread.
constexpr int kInstallFailed = -100;

// The subtitle for a failed install's code: the authorization's cancel and
// denial have their own sentences, kInstallFailed shows message unchanged,
// and any other code is shown as the system's error number.
QString installFailureText(int code, const QString& message);
