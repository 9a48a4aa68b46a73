import QtQuick
import QtQuick.Controls
import Relayden.App

// The masked key field; its text stays in the field and is cleared after a save.
// Assistive technology reads it as a password field, masked (AccessibleItem.h).
TextField {
    readonly property string accessibleKind: "secret"
    readonly property string accessibleName: "Cursor API key"

    echoMode: TextInput.Password
    placeholderText: ShellTexts.keyPlaceholder
    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    selectByMouse: true
    objectName: "keyField"
    Accessible.name: accessibleName
    Accessible.passwordEdit: true
}
