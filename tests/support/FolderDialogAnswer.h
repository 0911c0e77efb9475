#pragma once
// Answers the next folder dialog (QFileDialog::getExistingDirectory) that
// code under test opens modally: picks the given folder, or cancels when it
// is empty. Gives up after about ten seconds without a dialog.
#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <memory>

namespace meridontest {

inline void answerFolderDialog(const QString& folder)
{
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog && ++*tries < 1000)
            return;
        timer->stop();
        timer->deleteLater();
        if (!dialog)
            return;
        if (folder.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, which takes the folder
        if (dialog->isVisible()) // refused the folder: do not hang
            dialog->reject();
    });
    timer->start(10);
}

} // namespace meridontest
