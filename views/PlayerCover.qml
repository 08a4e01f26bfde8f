import QtQuick 2.14
import QtQuick.Window 2.14

// The translucent cover over the video: it fades in while the pointer is over it and tells its
// window when it is clicked.
Rectangle {
    id: m_mpvPlayerCover

    property alias m_mpvPlayerMouseArea: m_mouseArea
    property alias m_mpvPlayerCoverFadeInAnimation: m_fadeInAnimation
    property alias m_mpvPlayerCoverFadeOutAnimation: m_fadeOutAnimation

    anchors.fill: parent
    color: "#000000"
    opacity: 0.0
    visible: true

    Image {
        id: m_expandImage
        anchors.centerIn: parent
        width: 40
        height: 40
        fillMode: Image.PreserveAspectFit
        source: "qrc:/icons/VideoExpand.png"
    }

    MouseArea {
        id: m_mouseArea
        anchors.fill: parent
        z: 250
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        enabled: true
        visible: true

        onEntered: m_fadeInAnimation.start()
        onExited: m_fadeOutAnimation.start()
        onClicked: {
            const window = m_mpvPlayerCover.Window.window;
            if (window)
                window.onVideoCoverClicked();
        }
    }

    SequentialAnimation {
        id: m_fadeInAnimation
        PropertyAction { target: m_mpvPlayerCover; property: "visible"; value: true }
        NumberAnimation { target: m_mpvPlayerCover; property: "opacity"; from: 0.0; to: 0.75; duration: 250 }
    }

    // Ends visible on purpose: the cover stays in place at opacity 0 so that it keeps the pointer.
    SequentialAnimation {
        id: m_fadeOutAnimation
        NumberAnimation { target: m_mpvPlayerCover; property: "opacity"; from: 0.75; to: 0.0; duration: 250 }
        PropertyAction { target: m_mpvPlayerCover; property: "visible"; value: true }
    }
}
