import QtQuick
import QtQuick.Controls
import Relayden.App

// The masked key field; its text stays in the field and is cleared after a save.
TextField {
    echoMode: TextInput.Password
    placeholderText: ShellTexts.keyPlaceholder
    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
    selectByMouse: true
    objectName: "keyField"
}
