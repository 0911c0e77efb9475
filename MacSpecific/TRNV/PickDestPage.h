#pragma once
#include <QWizardPage>

class QLineEdit;
class QPushButton;

// Where the database goes. Proposes the edition's default folder, lets the
// user choose another, and on Continue decides between moving the data
// files (same volume, and the source can give them up) and copying them
// (another volume, which must have room for the database, or a source that
// cannot give them up: read-only, or not the user's to change).
class PickDestPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit PickDestPage(QWidget* parent = nullptr);

    // Every showing proposes the default destination again.
    void setVisible(bool visible) override;
    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;

private slots:
    void chooseDestination();

private:
    QPushButton* chooseButton;
    // Carries the field "path"; hidden, never shown.
    QLineEdit* pathEdit;
};
