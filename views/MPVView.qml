import QtQuick 2.14
import Dorv 1.0

// The video drawn inside the scene, under the web view.
MPVPlayer {
    anchors.fill: parent
    enabled: true
    visible: true
}
