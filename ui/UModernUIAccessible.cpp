// What screen readers and UI tests see of the owner-painted controls: each control with its role
// and its name, and the items of the rail, the chip bar and the tab strip as children of their
// control, each named, placed, pressable and focusable from the keyboard.

#include "ui/UModernUIControls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <vector>

namespace {

// An item of a control with items; it asks the control on every call, so it stays right while
// items come and go (an index past the end is no longer valid).
class TUiItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    TUiItemAccessible(TUiControl *AControl, int AIndex, QAccessible::Role ARole)
        : FControl(AControl), FIndex(AIndex), FRole(ARole)
    {
    }

    // FControl turns null when the control is destroyed, which can happen while this interface is
    // still registered. The null test therefore has to come before the count.
    bool isValid() const override { return FControl && FIndex < FControl->AccessibleItemCount(); }
    // An item has no QObject of its own, so its interface cannot be found or deleted through one;
    // the parent control's interface keeps the registered id for both.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return FControl ? FControl->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return FControl ? QAccessible::queryAccessibleInterface(FControl.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QString text(QAccessible::Text AText) const override
    {
        if (!isValid())
            return QString();
        const TUiControl::TAccessibleItem Item = FControl->AccessibleItem(FIndex);
        switch (AText) {
        case QAccessible::Name: return Item.Name;
        // A hint equal to the name is left out, so a reader does not say the same words twice.
        case QAccessible::Description: return Item.Hint == Item.Name ? QString() : Item.Hint;
        default: return QString();
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect Area = FControl->AccessibleItem(FIndex).Area;
        // Area is relative to the control, while accessibility wants screen coordinates: an item
        // at 10, 4 in a control whose corner is at 300, 200 is reported at 310, 204.
        return Area.isEmpty() ? QRect() : Area.translated(FControl->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override { return FRole; }
    QAccessible::State state() const override
    {
        QAccessible::State State;
        if (!isValid()) {
            State.invalid = true;
            return State;
        }
        const TUiControl::TAccessibleItem Item = FControl->AccessibleItem(FIndex);
        // An empty area marks an item that is not shown at present. It keeps its index but cannot
        // take the focus.
        State.invisible = Item.Area.isEmpty() || !FControl->isVisible();
        State.offscreen = State.invisible;
        State.disabled = !FControl->isEnabled();
        State.focusable = !State.invisible;
        State.focused = FControl->hasFocus() && FControl->FocusItem() == FIndex;
        // A tab reports being active as selected; items with another role report it as checked.
        if (FRole == QAccessible::PageTab) {
            State.selectable = true;
            State.selected = Item.Active;
        } else {
            State.checked = Item.Active;
        }
        return State;
    }

    void *interface_cast(QAccessible::InterfaceType AType) override
    {
        // Callers reach the action methods only through this cast. The static_cast matters because
        // the action base lies at another address within the object, and a void pointer cannot
        // adjust for that.
        return AType == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &AAction) override
    {
        // Validity is tested again here, since the item may have gone after the action was
        // offered.
        if (AAction == pressAction() && isValid() && FControl->isEnabled())
            FControl->PressAccessibleItem(FIndex);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<TUiControl> FControl;
    int FIndex;
    QAccessible::Role FRole;
};

// A control: its role, its name (the accessible name, which follows the caption or hint), its
// child widgets and then its items; buttons and the profile chip can be pressed.
class TUiControlAccessible : public QAccessibleWidget
{
public:
    TUiControlAccessible(TUiControl *AControl, QAccessible::Role ARole, QAccessible::Role AItemRole)
        : QAccessibleWidget(AControl, ARole), FItemRole(AItemRole)
    {
    }
    ~TUiControlAccessible() override
    {
        // Deleting by id also destroys the item interfaces, which were created in child() and
        // belong to this object.
        for (const QAccessible::Id Id : FItemIds)
            QAccessible::deleteAccessibleInterface(Id);
    }

    // Child widgets come first and items after them, and the other child methods keep to that
    // numbering. With two widgets and three items the count is 5, and child(3) is item 1.
    int childCount() const override { return QAccessibleWidget::childCount() + Control()->AccessibleItemCount(); }
    QAccessibleInterface *child(int AIndex) const override
    {
        const int Widgets = QAccessibleWidget::childCount();
        if (AIndex < Widgets)
            return QAccessibleWidget::child(AIndex);
        const int Item = AIndex - Widgets;
        if (Item < 0 || Item >= Control()->AccessibleItemCount())
            return nullptr;
        // The list is filled up to the requested item, so the position in FItemIds equals the item
        // index: asking for item 2 first creates 0, 1 and 2. Entries are not removed when items
        // go; their isValid then returns false. Reusing them gives a caller the same interface
        // each time, which the pointer comparison in indexOfChild needs.
        while (int(FItemIds.size()) <= Item) {
            auto *Iface = new TUiItemAccessible(Control(), int(FItemIds.size()), FItemRole);
            FItemIds.push_back(QAccessible::registerAccessibleInterface(Iface));
        }
        return QAccessible::accessibleInterface(FItemIds[size_t(Item)]);
    }
    int indexOfChild(const QAccessibleInterface *AChild) const override
    {
        // Only items already handed out can match, so nothing is created here; an unmatched
        // interface is looked up among the child widgets.
        for (size_t I = 0; I < FItemIds.size(); ++I) {
            if (QAccessible::accessibleInterface(FItemIds[I]) == AChild)
                return QAccessibleWidget::childCount() + int(I);
        }
        return QAccessibleWidget::indexOfChild(AChild);
    }
    QAccessibleInterface *childAt(int AX, int AY) const override
    {
        // Child widgets lie on top of the painted items, so they are asked first.
        if (QAccessibleInterface *Widget = QAccessibleWidget::childAt(AX, AY))
            return Widget;
        const QPoint Pos = Control()->mapFromGlobal(QPoint(AX, AY));
        for (int I = 0; I < Control()->AccessibleItemCount(); ++I) {
            if (Control()->AccessibleItem(I).Area.contains(Pos))
                return child(QAccessibleWidget::childCount() + I);
        }
        return nullptr;
    }

    QAccessibleInterface *focusChild() const override
    {
        const int Item = Control()->FocusItem();
        // FocusItem is trusted only while the control has the focus and the index is in range;
        // otherwise the base class answers.
        if (Control()->hasFocus() && Item >= 0 && Item < Control()->AccessibleItemCount())
            return child(QAccessibleWidget::childCount() + Item);
        return QAccessibleWidget::focusChild();
    }

    QAccessible::State state() const override
    {
        QAccessible::State State = QAccessibleWidget::state();
        if (const auto *Button = dynamic_cast<const TUiIconButton *>(Control())) {
            // Checkable follows the current checked state, so a button that is not checked is
            // presented as a plain one.
            State.checkable = Button->Checked();
            State.checked = Button->Checked();
        }
        return State;
    }

    QStringList actionNames() const override
    {
        QStringList Names = QAccessibleWidget::actionNames();
        if (Pressable())
            Names.prepend(pressAction());
        return Names;
    }
    void doAction(const QString &AAction) override
    {
        // Other actions, such as setting the focus, stay with the base class. A press on a
        // disabled control ends below without calling a handler.
        if (AAction != pressAction() || !Pressable())
            return QAccessibleWidget::doAction(AAction);
        if (!Control()->isEnabled())
            return;
        TNotifyEvent Handler;
        if (auto *Button = dynamic_cast<TUiIconButton *>(Control()))
            Handler = Button->OnClick;
        else if (auto *Chip = dynamic_cast<TUiProfileChip *>(Control()))
            Handler = Chip->OnClick;
        // A control without an OnClick handler ignores the press. Nothing touches the control
        // after this call.
        if (Handler)
            Handler(Control());
    }

private:
    // The cast holds because UiAccessibleFactory creates this class only for a TUiControl.
    TUiControl *Control() const { return static_cast<TUiControl *>(widget()); }
    bool Pressable() const
    {
        return dynamic_cast<TUiIconButton *>(Control()) || dynamic_cast<TUiProfileChip *>(Control());
    }

    QAccessible::Role FItemRole;
    mutable std::vector<QAccessible::Id> FItemIds;  // created as they are first asked for
};

// Qt calls this for objects of any kind; a null result leaves the object to other factories. A
// control type without a branch of its own ends up as a Pane, and any items it has get no role, so
// a new control with items needs a branch here.
QAccessibleInterface *UiAccessibleFactory(const QString &, QObject *AObject)
{
    auto *Control = dynamic_cast<TUiControl *>(AObject);
    if (!Control)
        return nullptr;
    if (dynamic_cast<TUiRail *>(Control))
        return new TUiControlAccessible(Control, QAccessible::ToolBar, QAccessible::Button);
    if (dynamic_cast<TUiTabStrip *>(Control))
        return new TUiControlAccessible(Control, QAccessible::PageTabList, QAccessible::PageTab);
    if (dynamic_cast<TUiChipBar *>(Control))
        return new TUiControlAccessible(Control, QAccessible::StatusBar, QAccessible::Button);
    if (dynamic_cast<TUiIconButton *>(Control) || dynamic_cast<TUiProfileChip *>(Control))
        return new TUiControlAccessible(Control, QAccessible::Button, QAccessible::NoRole);
    return new TUiControlAccessible(Control, QAccessible::Pane, QAccessible::NoRole);
}

}  // namespace

void InstallUiAccessibility()
{
    // The static is initialised once, so repeated calls do not install the factory again. The
    // comma expression only supplies a value to store.
    static const bool Installed = (QAccessible::installFactory(UiAccessibleFactory), true);
    (void)Installed;
}
