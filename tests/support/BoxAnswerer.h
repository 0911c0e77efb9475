#pragma once
// Answers the message boxes that code under test shows modally, so that no
// test waits for a hand on the keyboard. While it lives it looks for a shown
// modal QMessageBox every few milliseconds, writes down what the box showed
// and answers it with the next planned answer:
//   a button label      clicks that button
//   "<Escape>"          presses the Escape key
//   "<Close>"           closes the window
// With no planned answer left it clicks the button labelled `otherwise` when
// the box has one, else OK, else presses Escape, so a box nobody planned for
// still ends.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

namespace meridontest {

struct SeenBox {
    QString title;
    QString text;
    QString informativeText;
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
    QImage icon;
    QString answer;
};

class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QStringList answers = {}, QString otherwise = {})
        : m_answers(std::move(answers)), m_otherwise(std::move(otherwise))
    {
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { answerShownBox(); });
        m_timer.start(10);
    }

    QList<SeenBox> seen;

    QStringList texts() const
    {
        QStringList all;
        for (const SeenBox& box : seen)
            all << box.text;
        return all;
    }

private:
    static QString label(const QAbstractButton* button)
    {
        return button ? button->text() : QString();
    }

    static QAbstractButton* buttonLabelled(QMessageBox* box, const QString& text)
    {
        if (text.isEmpty())
            return nullptr;
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    void answerShownBox()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.informativeText = box->informativeText();
        for (QAbstractButton* b : box->buttons())
            s.buttons << b->text();
        s.defaultButton = label(box->defaultButton());
        s.escapeButton = label(box->escapeButton());
        s.icon = box->iconPixmap().toImage();
        s.answer = m_answers.isEmpty() ? QString() : m_answers.takeFirst();
        seen << s;

        if (s.answer == QLatin1String("<Escape>")) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (s.answer == QLatin1String("<Close>")) {
            box->close();
        } else if (!s.answer.isEmpty()) {
            if (QAbstractButton* b = buttonLabelled(box, s.answer))
                b->click();
            else
                QTest::keyClick(box, Qt::Key_Escape);
        } else if (QAbstractButton* other = buttonLabelled(box, m_otherwise)) {
            other->click();
        } else if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            QTest::keyClick(box, Qt::Key_Escape);
        }
    }

    QStringList m_answers;
    QString m_otherwise;
    QTimer m_timer;
};

} // namespace meridontest
