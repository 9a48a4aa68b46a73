#pragma once
// What assistive technology is told about one of our items, declared in QML as
// attached properties, so the engine and qmllint check every use:
//
//     Assistive.kind: Assistive.Control
//     Assistive.name: "Dismiss"
//     Assistive.onPressAction: banner.dismiss()
//
// An item that declares a kind gets AccessibleItem's interface instead of Qt
// Quick's own (AccessibleItem.h says why): a button (Control), a masked password
// field (Secret) or a static text (Label).

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace relayden {

class Assistive : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Assistive is only used as attached properties.")
    QML_ATTACHED(relayden::Assistive)

    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(bool checkable READ checkable WRITE setCheckable NOTIFY checkedChanged)
    Q_PROPERTY(bool checked READ checked WRITE setChecked NOTIFY checkedChanged)

public:
    enum Kind { None, Control, Secret, Label };
    Q_ENUM(Kind)

    explicit Assistive(QObject* owner);

    static Assistive* qmlAttachedProperties(QObject* owner) { return new Assistive(owner); }
    // The item's attached properties, or none when its QML declares none.
    static Assistive* of(const QObject* item);

    Kind kind() const { return kind_; }
    void setKind(Kind kind);
    QString name() const { return name_; }
    void setName(const QString& name);
    QString description() const { return description_; }
    void setDescription(const QString& description);
    bool checkable() const { return checkable_; }
    void setCheckable(bool checkable);
    bool checked() const { return checked_; }
    void setChecked(bool checked);

Q_SIGNALS:
    void kindChanged();
    void nameChanged();
    void descriptionChanged();
    void checkedChanged();
    // Assistive technology pressed the control.
    void pressAction();

private:
    QQuickItem* item() const;

    Kind kind_ = None;
    QString name_;
    QString description_;
    bool checkable_ = false;
    bool checked_ = false;
};

}  // namespace relayden
