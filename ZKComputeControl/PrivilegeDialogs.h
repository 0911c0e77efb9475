#pragma once
// The boxes that stand between a privileged task and the system's
// name-and-password prompt: an information box in the installer's style,
// a notice for users who are not administrators, and the request itself.
#include <QString>

class QWidget;

// Why the running task needs administrator rights. The task that may need
// them sets it; the request shows whatever was set last.
extern QString gPrivilegeReason;

// A splash screen the boxes hide before they show; nothing sets it in this
// installer. Defined here so the utilities do not depend on the wizard.
extern QWidget* gSplashScreen;

// Shows text (UTF-8; null shows an empty box) with an optional informative
// text and an OK button; returns when the user has closed the box.
void installInfoDialog(const char* text, const char* informativeText = nullptr);

// Obtains the process authorization (gMacAuthorizationRef) interactively:
// a user outside the administrators' group (root never is) is told first
// that another user's name and password are needed. 0 when it is held, 1 when the user cancelled or the right was refused.
// Call it only while no authorization is held.
int establishPrivsForSetup();
