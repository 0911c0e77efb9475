#pragma once
// Answers the folder dialog (QFileDialog::getExistingDirectory) that code
// under test opens while this lives, as BoxAnswerer does for message boxes:
// picks the given folder, or cancels when it is empty, and writes down what
// the dialog showed. Only the first dialog is answered; a dialog that refuses
// the folder is cancelled, so that no test hangs on it.
#include <QApplication>
#include <QFileDialog>
#include <QObject>
#include <QTimer>

namespace meridontest {

class FolderDialogAnswerer : public QObject
{
public:
    explicit FolderDialogAnswerer(QString folder)
        : m_folder(std::move(folder))
    {
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { answerShownDialog(); });
        m_timer.start(10);
    }

    bool seen = false;
    QString title;
    QString startFolder;
    bool dirsOnly = false;

private:
    void answerShownDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            m_timer.stop();
            seen = true;
            title = dialog->windowTitle();
            startFolder = dialog->directory().absolutePath();
            dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
            if (m_folder.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(m_folder);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, which takes the folder
            if (dialog->isVisible()) // refused the folder: do not hang
                dialog->reject();
            return;
        }
    }

    QString m_folder;
    QTimer m_timer;
};

} // namespace meridontest
