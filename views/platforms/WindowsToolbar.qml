import QtQuick 2.14
import QtWinExtras 1.0

// The taskbar thumbnail toolbar: one button that opens the web client's settings.
ThumbnailToolBar {
    ThumbnailToolButton {
        iconSource: "qrc:/icons/Settings.png"
        tooltip: qsTr("Settings")
        onClicked: Controller.openSettings()
    }
}
