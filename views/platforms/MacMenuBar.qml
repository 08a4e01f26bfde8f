import QtQuick 2.14
import QtQuick.Controls 1.4

// The macOS menu bar: the system menu with the preferences entry.
MenuBar {
    Menu {
        title: "MacOS System Menu"
        MenuItem {
            text: "Preferences"
            onTriggered: Controller.openSettings()
        }
    }
}
