#pragma once
// The three small dialogs that decide where the companion program's texts go: TLinkForwardForm
// (one text by hand to one group or station, with an optional note), TLinkRulesForm (the list of
// automatic forwarding rules) and TLinkRuleForm (one rule). They edit copies only: the chosen
// target and the rules go back to the caller, which stores and applies them. Main thread only.

#include "link/ULinkRules.h"

#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TEmptyListHint;

using TLinkTargets = QList<TLinkTarget>;

constexpr int LinkNoteMaxLength = 200;
constexpr int LinkFilterMaxLength = 100;

// The last steps of the link's dialogs built in code: the dialog palette, the main window's
// density, the wrapped texts fitted, the size fixed, Esc closing, centred on AOwner.
void EndLinkDialog(QDialog *AForm, QWidget *AOwner);

// "Group: <name>"; "Station: <name>", or "Station: <guid>" without a name.
QString LinkTargetItemText(const TLinkTarget &ATarget);
// Hertz as megahertz "0.######" with a point; empty for 0 or less.
QString HzToMhzText(qint64 AHz);
// A megahertz text ("," taken as "."), 0 to 1,000,000, into whole hertz; empty gives 0.
bool TryParseMhz(const QString &AText, qint64 &AHz);
// The forward dialog's preview: line breaks as blanks, longer than 200 characters cut to 197
// and "...".
QString LinkPreviewText(const QString &AText);

class TLinkForwardForm : public QDialog
{
public:
    TLinkForwardForm(QWidget *AOwner, const QString &APreview, const TLinkTargets &ATargets);

    void SendClick();
    void ListDblClick();

    QListWidget *FList = nullptr;
    QLineEdit *FNote = nullptr;
    QPushButton *FBtnSend = nullptr;
};

class TLinkRuleForm : public QDialog
{
public:
    TLinkRuleForm(QWidget *AOwner, const TLinkRule &ARule, const TLinkTargets &ATargets, bool AIsNew);

    void OkClick();
    const TLinkRule &Rule() const { return FRule; }

    TLinkRule FRule;
    TLinkTargets FTargets;  // the choices, with the rule's own target appended when it is not among them
    QComboBox *FCmbTarget = nullptr;
    QListWidget *FKinds = nullptr;
    QLineEdit *FEdtFrom = nullptr, *FEdtTo = nullptr, *FEdtText = nullptr;
};

class TLinkRulesForm : public QDialog
{
public:
    TLinkRulesForm(QWidget *AOwner, const TLinkRules &ARules, const TLinkTargets &ATargets);

    void FillList();
    void UpdateButtons();
    void ListClickCheck();
    void AddClick();
    void EditClick();
    void DeleteClick();

    TLinkRules FRules;
    TLinkTargets FTargets;
    QListWidget *FList = nullptr;
    TEmptyListHint *FEmptyHint = nullptr;  // over the empty list: what a rule does and how to make one
    QPushButton *FBtnAdd = nullptr, *FBtnEdit = nullptr, *FBtnDelete = nullptr;

private:
    bool FFilling = false;
};

// The forward dialog, modal: true with a target chosen (ANote trimmed); false at once without
// targets.
bool ChooseLinkForwardTarget(QWidget *AOwner, const QString &APreview, const TLinkTargets &ATargets,
                             TLinkTarget &ATarget, QString &ANote);
// The rule list, modal: on OK ARules becomes the edited list.
bool EditLinkRules(QWidget *AOwner, TLinkRules &ARules, const TLinkTargets &ATargets);
// One rule, modal: on OK ARule becomes the edited rule.
bool EditLinkRule(QWidget *AOwner, TLinkRule &ARule, const TLinkTargets &ATargets, bool AIsNew);
