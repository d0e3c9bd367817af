#pragma once
// A window's control found by its object name (its field's name), as a UI test reaches it. The
// name must be on exactly one object of the window, of the asked type: anything else stops the
// test with the name rather than a null pointer or another control.

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>

template <class T> T *NamedChild(const QObject *AParent, const char *AName)
{
    const QList<QObject *> Found = AParent->findChildren<QObject *>(QLatin1String(AName));
    const QString Where = QLatin1String(AParent->metaObject()->className());
    if (Found.size() != 1)
        throw std::logic_error(QStringLiteral("%1 objects named \"%2\" in %3")
                                   .arg(QString::number(Found.size()), QLatin1String(AName), Where)
                                   .toStdString());
    T *Control = dynamic_cast<T *>(Found.first());  // also for controls without their own meta-object
    if (!Control)
        throw std::logic_error(
            QStringLiteral("\"%1\" in %2 is of another type").arg(QLatin1String(AName), Where).toStdString());
    return Control;
}

template <class T> T *NamedChild(const QObject &AParent, const char *AName)
{
    return NamedChild<T>(&AParent, AName);
}

template <class T, class TOwner> T *NamedChild(const std::unique_ptr<TOwner> &AParent, const char *AName)
{
    return NamedChild<T>(AParent.get(), AName);
}
