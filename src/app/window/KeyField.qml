import QtQuick
import QtQuick.Controls
import Relayden.Views
import Relayden.App

// The masked key field; its text stays in the field and is cleared after a save.
// Assistive technology reads it as a password field, masked (AccessibleItem.h).
TextField {
    echoMode: TextInput.Password
    placeholderText: ShellTexts.keyPlaceholder
    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    selectByMouse: true
    objectName: "keyField"
    Assistive.kind: Assistive.Secret
    Assistive.name: "Cursor API key"
}
