/*
 * Builds the About window from three fixed tables of facts. The constructor places each label at
 * coordinates written in the code, replaces the engine value and, with a key loaded, the identity
 * value by live text, makes room if the engine line wraps, and only then colours and scales the
 * form. A label's role travels in a dynamic property: AddLabel stores it and ApplyDialogLook reads
 * it back to choose the text colour. Header painting runs from the child widget's paint event back
 * into the form's HeaderPaint, which needs only a painter and a size.
 */
#include "app/UAboutDlg.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "net/UCrypto.h"
#include "net/UIdentity.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <cmath>

namespace {

// AddLabel writes and ApplyDialogLook reads under this one name; a label without the property
// reads as 0, which is altValue.
const char *const AboutTagProperty = "Tag";
constexpr int CaptionX = 22;
constexpr int ValueX = 150;
constexpr int LabelHeight = 15;
constexpr int FormWidth = 554;
constexpr int FormHeight = 672;

// The header's paint box: the form paints it.
class THeaderBox : public QWidget
{
public:
    THeaderBox(TAboutForm *AForm) : QWidget(AForm), FForm(AForm) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter P(this);
        FForm->HeaderPaint(P, width(), height());
    }

private:
    // Not owned: the form is also this widget's parent and deletes it.
    TAboutForm *FForm;
};

struct TFact
{
    const char *Caption;
    const char *Value;
    // Top of the row in unscaled form pixels. Rows are 19 apart and each heading stands 21 above
    // its first row, so an inserted row means renumbering everything below it.
    int Y;
};

// The facts as designed, per section heading.
const TFact ProtectionFacts[] = {
    {"Encryption", "AES-256-GCM, fresh key and nonce per message", 158},
    {"Engine", "OpenSSL (libcrypto)", 177},
    {"Identity", "RSA-2048 signs; ECDH P-256 seals, forward secrecy", 196},
    {"Integrity", "CRC-32 (IEEE 802.3) over the plaintext", 215},
    {"Compression", "zlib (Deflate), applied before encryption", 234},
};
const TFact NetworkFacts[] = {
    {"Model", "Peer-to-peer, no server of any kind", 280},
    {"Discovery", "UDP broadcast on every connected network, port 51500", 299},
    {"Across routers", "Stations behind a radio are addressed directly", 318},
    {"Transfer", "Direct TCP, port 51501", 337},
    {"Ports", "Both are defaults; /port moves them for a test instance", 356},
    {"Storage", "Local SQLite database, nothing off-machine", 375},
};
const TFact IncludesFacts[] = {
    {"Messaging", "Private, group and public chats; 2000 characters", 421},
    {"Files", "Any size, sent in chunks at constant memory", 440},
    {"Position", "Offline maps, distances and position reports", 459},
    {"Time", "Peer clock offsets and ZULU/UTC synchronisation", 478},
    {"Housekeeping", "Clean removes chats, files, settings or identity", 497},
};

}  // namespace

QColor AboutHeaderRowColor(int AY, int AH)
{
    // A height of 0 takes the top colour instead of dividing by zero. Halfway down a 96-pixel
    // header, row 48 gives T = 0.5 and, after rounding, (25, 45, 82).
    const double T = AH > 0 ? double(AY) / AH : 0.0;
    return QColor(int(std::lround(31 - 13 * T)), int(std::lround(56 - 23 * T)), int(std::lround(100 - 36 * T)));
}

QString AboutContactLine()
{
    return "Dravik IT - support through your Kelvor administrator";
}

TColor DialogLabelColor(int ATag)
{
    switch (ATag) {
    case altCaption:
        return DialogMutedColor();
    case altHeading:
        return DialogAccentColor();
    default:
        return DialogTextColor();
    }
}

void ApplyDialogLook(QWidget *AForm)
{
    if (!AForm)
        return;
    QPalette Colours = AForm->palette();
    Colours.setColor(QPalette::Window, ToQColor(DialogBackColor()));
    AForm->setPalette(Colours);
    ClearStyleElements(AForm);
    // Direct children only, so labels nested inside another child widget keep their look.
    for (QLabel *Label : AForm->findChildren<QLabel *>(Qt::FindDirectChildrenOnly)) {
        QPalette Own = Label->palette();
        Own.setColor(QPalette::WindowText, ToQColor(DialogLabelColor(Label->property(AboutTagProperty).toInt())));
        Label->setPalette(Own);
        ClearStyleElements(Label);
        Label->setAutoFillBackground(false);  // transparent: the form shows through
    }
}

TAboutForm::TAboutForm(QWidget *AOwner, const QString &AVersion) : QDialog(AOwner), FVersion(AVersion)
{
    setWindowTitle("About Kelvor Vurorezo Vevu");
    SetDialogFont(this);
    setFixedSize(FormWidth, FormHeight);

    pbHeader = new THeaderBox(this);
    pbHeader->setGeometry(0, 0, FormWidth, 96);

    const int ValueWidth = FormWidth - ValueX - CaptionX;
    const int CaptionWidth = ValueX - CaptionX - 6;
    // Adds a heading and its rows. AValues, when given, receives the value labels in table order
    // and must have room for as many entries as the table; null means nobody needs them later.
    const auto AddFacts = [&](const char *AHeading, int AY, const auto &AFacts, QLabel **AValues) {
        QLabel *Heading = AddLabel(AHeading, CaptionX, AY, FormWidth - 2 * CaptionX, altHeading);
        QFont Bold = Heading->font();
        Bold.setBold(true);
        Heading->setFont(Bold);
        int I = 0;
        for (const TFact &Fact : AFacts) {
            AddLabel(Fact.Caption, CaptionX, Fact.Y, CaptionWidth, altCaption);
            QLabel *Value = AddLabel(Fact.Value, ValueX, Fact.Y, ValueWidth, altValue);
            if (AValues)
                AValues[I] = Value;
            ++I;
        }
    };

    AddLabel("Version", CaptionX, 112, CaptionWidth, altCaption);
    lblValVersion = AddLabel(FVersion, ValueX, 112, ValueWidth, altValue);
    QFont Bold = lblValVersion->font();
    Bold.setBold(true);
    lblValVersion->setFont(Bold);

    QLabel *Protection[std::size(ProtectionFacts)] = {};
    AddFacts("Protection", 137, ProtectionFacts, Protection);
    // These indexes follow the row order of ProtectionFacts: 1 is Engine, 2 is Identity.
    // Reordering that table means changing them too.
    lblValEngine = Protection[1];
    lblValKey = Protection[2];
    AddFacts("Network", 259, NetworkFacts, nullptr);
    AddFacts("Includes", 400, IncludesFacts, nullptr);

    // The cipher provider in use, and the station's own key when one is loaded.
    const QString Engine = CryptoDescription();
    lblValEngine->setToolTip(Engine);
    lblValEngine->setText(Engine);
    // Without a loaded key the table's general identity text stays.
    if (IdentityLoaded())
        lblValKey->setText("RSA-2048 - " + IdentityFingerprint());

    lblContact = AddLabel(AboutContactLine(), CaptionX, 645, 400, altCaption);

    btnClose = new QPushButton("&Close", this);
    btnClose->setGeometry(448, 620, 90, 28);
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, [this] { done(mrOk); });

    // A provider line longer than its row wraps; what lies below it moves down and the window
    // grows by as much.
    lblValEngine->setWordWrap(true);
    // Measured after the live text is set and wrapping is on, as both decide the height. With 382
    // pixels of width, a text 30 high gives Extra = 15: the value label becomes 30 high and the
    // form 687. A text that fits in 15 changes nothing.
    const int Extra = qMax(0, lblValEngine->heightForWidth(ValueWidth) - LabelHeight);
    if (Extra > 0) {
        const int EngineY = lblValEngine->y();
        lblValEngine->resize(ValueWidth, LabelHeight + Extra);
        // The strict comparison leaves the engine row's own caption in place, since it has the
        // same top as the value; the Identity row at 196 and all direct children below it move.
        for (QWidget *Child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (Child->y() > EngineY)
                Child->move(Child->x(), Child->y() + Extra);
        setFixedSize(FormWidth, FormHeight + Extra);
    }

    // Runs after the last label is made, because it colours only the labels that exist at that
    // moment.
    ApplyDialogLook(this);
    ScaleToMainFormPpi(this);
}

QLabel *TAboutForm::AddLabel(const QString &AText, int AX, int AY, int AWidth, int ATag)
{
    auto *Label = new QLabel(AText, this);
    Label->setGeometry(AX, AY, AWidth, LabelHeight);
    Label->setProperty(AboutTagProperty, ATag);
    return Label;
}

// QDialog calls this for Esc and for closing by the title bar. Ending with mrOk here gives exec()
// the same result as the button, where the base class would return Rejected.
void TAboutForm::reject()
{
    done(mrOk);
}

void TAboutForm::HeaderPaint(QPainter &APainter, int AW, int AH) const
{
    // The gradient is drawn as one-pixel rows and must come before the texts, which it would
    // otherwise cover.
    for (int Y = 0; Y < AH; ++Y)
        APainter.fillRect(0, Y, AW, 1, AboutHeaderRowColor(Y, AH));

    const auto Draw = [&](int AX, int AY, int APoints, bool ABold, const QColor &AColor, const QString &AText) {
        QFont Font(DialogFontName());
        Font.setPointSize(APoints);
        Font.setBold(ABold);
        APainter.setFont(Font);
        APainter.setPen(AColor);
        // AX, AY is the text's top left corner
        APainter.drawText(QRect(AX, AY, qMax(0, AW - AX), AH), Qt::AlignLeft | Qt::AlignTop, AText);
    };
    Draw(20, 14, 22, true, Qt::white, "Kelvor Vurorezo Vevu");
    Draw(22, 56, 9, false, QColor(168, 200, 216), "Serverless peer-to-peer messaging and file transfer");
    Draw(22, 74, 9, true, Qt::white, "Build " + FVersion);
}
