import QtQuick 2.14
import QtQuick.Window 2.14

// The cover window over the native video window; the host embeds it and shows it.
Window {
    id: m_window

    signal onVideoCoverClicked()

    function fadeIn() {
        if (m_coverLoader.item)
            m_coverLoader.item.m_mpvPlayerCoverFadeInAnimation.start();
    }

    function fadeOut() {
        if (m_coverLoader.item)
            m_coverLoader.item.m_mpvPlayerCoverFadeOutAnimation.start();
    }

    objectName: "playerCover"
    minimumWidth: 60
    minimumHeight: 60
    color: "#00000000"
    flags: Qt.FramelessWindowHint
    visibility: Window.Hidden

    onClosing: Controller.onClosed()

    Loader {
        id: m_coverLoader
        anchors.fill: parent
        asynchronous: false
        source: "qrc:/views/PlayerCover.qml"
    }
}
