#pragma once
// A window's control found by its object name, as a UI test reaches it; a missing or
// differently typed control stops the test with its name rather than a null pointer.

#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>

template <class T> T *NamedChild(const QObject *AParent, const char *AName)
{
    T *Found = AParent->findChild<T *>(QLatin1String(AName));
    if (!Found)
        throw std::logic_error(QStringLiteral("no %1 named \"%2\" in %3")
                                   .arg(QLatin1String(T::staticMetaObject.className()), QLatin1String(AName),
                                        QLatin1String(AParent->metaObject()->className()))
                                   .toStdString());
    return Found;
}

template <class T, class TOwner> T *NamedChild(const std::unique_ptr<TOwner> &AParent, const char *AName)
{
    return NamedChild<T>(AParent.get(), AName);
}
