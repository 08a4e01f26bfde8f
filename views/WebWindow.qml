import QtQuick 2.14
import QtQuick.Window 2.14
import QtWebChannel 1.14
import QtWebEngine 1.10
import QtQuick.Layouts 1.0
import Dorv 1.0
import "qrc:/javascript/Utils.mjs" as Utils

// The main window: the web view that runs the web client over the video, its bridge channel, the
// splash fade, the debug overlay and the window's shortcuts.
Window {
    id: m_window

    readonly property bool m_isLinux: Qt.platform.os === "linux"
    readonly property bool m_isWindows: Qt.platform.os === "windows"
    readonly property bool m_isMac: Qt.platform.os === "osx"

    // Read once at load; empty when no web client is installed and none is configured.
    readonly property string m_webClientUrl: Controller.getWebUrl()
    property WebChannel m_webChannel: m_webView.webChannel

    signal onVideoCoverClicked()

    function navigateTo(path) {
        const base = Controller.getWebUrl();
        if (base !== "")
            m_webView.url = base + path;
    }

    function goBack() {
        if (m_webView.canGoBack)
            m_webView.goBack();
    }

    function goForward() {
        if (m_webView.canGoForward)
            m_webView.goForward();
    }

    // The splash is skipped: the web view is shown at full opacity at once, with no fade.
    function showClientNow() {
        m_hideAnimation.stop();
        m_showAnimation.stop();
        m_webView.opacity = 1.0;
        m_logoImage.opacity = 0.0;
        m_logoImage.scale = 0.9;
    }

    function setClientReady(isReady) {
        if (isReady) {
            m_hideAnimation.stop();
            m_showAnimation.start();
        } else {
            m_showAnimation.stop();
            m_hideAnimation.start();
        }
    }

    function setDebugInformation(systemDebugInfo, videoDebugInfo) {
        if (systemDebugInfo !== "") {
            if (!systemDebugInfo.endsWith("\n"))
                systemDebugInfo += "\n";
            systemDebugInfo += "Window:\n"
                + "  Window size: " + m_window.width + "x" + m_window.height + "\n"
                + "  Pixel ratio: " + Screen.devicePixelRatio;
        }
        m_debugOverlayLeft.text = systemDebugInfo;
        m_debugOverlayRight.text = videoDebugInfo;
        m_debugOverlay.visible = systemDebugInfo !== "" || videoDebugInfo !== "";
    }

    // Places the in-scene video (and, stacked above the page, the cover) as the page asks.
    function shrinkVideoTo(position, width, height, edgeGutterX, edgeGutterY, stackedAbove) {
        const details = {
            "position": position,
            "width": width,
            "height": height,
            "edgeGutterX": edgeGutterX,
            "edgeGutterY": edgeGutterY
        };
        if (stackedAbove)
            Utils.ShrinkContainerTo(m_webView, m_mpvPlayerCoverLoader, details);
        Utils.ShrinkContainerTo(m_webView, m_mpvLoader, details);
        m_mpvLoader.z = stackedAbove ? 150 : 50;
        m_mpvPlayerCoverLoader.visible = stackedAbove;
        m_mpvPlayerCoverLoader.enabled = stackedAbove;
        const cover = m_mpvPlayerCoverLoader.item;
        if (cover) {
            cover.m_mpvPlayerMouseArea.visible = stackedAbove;
            cover.m_mpvPlayerMouseArea.enabled = stackedAbove;
        }
    }

    function navigationTypeName(type) {
        switch (type) {
        case WebEngineView.LinkClickedNavigation: return "LinkClickedNavigation";
        case WebEngineView.TypedNavigation: return "TypedNavigation";
        case WebEngineView.FormSubmittedNavigation: return "FormSubmittedNavigation";
        case WebEngineView.BackForwardNavigation: return "BackForwardNavigation";
        case WebEngineView.ReloadNavigation: return "ReloadNavigation";
        case WebEngineView.RedirectNavigation: return "RedirectNavigation";
        case WebEngineView.OtherNavigation: return "OtherNavigation";
        }
        return "Unknown";
    }

    function destinationName(destination) {
        switch (destination) {
        case WebEngineView.NewViewInWindow: return "NewViewInWindow";
        case WebEngineView.NewViewInTab: return "NewViewInTab";
        case WebEngineView.NewViewInDialog: return "NewViewInDialog";
        case WebEngineView.NewViewInBackgroundTab: return "NewViewInBackgroundTab";
        }
        return "Unknown";
    }

    title: App.applicationName
    objectName: "mainWindow"
    minimumWidth: 426
    minimumHeight: 240
    color: m_isLinux ? "#000000" : "#00000000"
    flags: m_isLinux ? 0 : Qt.FramelessWindowHint
    visibility: Window.Hidden

    onClosing: Controller.onClosed()

    Component.onCompleted: {
        let extra = Qt.WindowSystemMenuHint | Qt.WindowMinMaxButtonsHint
            | Qt.WindowCloseButtonHint | Qt.WindowTitleHint;
        if (m_isMac)
            extra |= Qt.WindowFullscreenButtonHint;
        m_window.flags = m_window.flags | extra;
    }

    Image {
        id: m_logoImage
        z: 0
        anchors.centerIn: parent
        width: Math.max(Math.min(m_window.width, m_window.height) * 0.5, 100)
        fillMode: Image.PreserveAspectFit
        source: Controller.getLogoResource()
        asynchronous: true
        mipmap: true
    }

    Loader {
        id: m_platformToolbarLoader
        z: 0
        anchors.fill: parent
        asynchronous: true
        visible: status === Loader.Ready
        source: m_isWindows ? "qrc:/views/platforms/WindowsToolbar.qml"
                            : (m_isMac ? "qrc:/views/platforms/MacMenuBar.qml" : "")
    }

    Loader {
        id: m_mpvLoader
        z: 50
        anchors.fill: parent
        asynchronous: false
        source: m_isLinux ? "qrc:/views/MPVView.qml" : ""
    }

    WebEngineView {
        id: m_webView
        objectName: "webView"
        z: 100
        anchors.fill: parent
        backgroundColor: "transparent"
        focus: true
        opacity: 0.0
        visible: true
        url: m_webClientUrl

        profile.httpCacheType: WebEngineProfile.DiskHttpCache
        profile.httpUserAgent: Controller.getUserAgent()

        settings.allowWindowActivationFromJavaScript: true
        settings.autoLoadIconsForPage: false
        settings.errorPageEnabled: true
        settings.localContentCanAccessRemoteUrls: true
        settings.javascriptCanAccessClipboard: true
        settings.spatialNavigationEnabled: false
        settings.touchIconsEnabled: true
        settings.playbackRequiresUserGesture: false

        // The bridge belongs to the web client: neither the view nor any frame inside it leaves the
        // client's origin, since every frame reaches the web channel.
        onNavigationRequested: {
            const typeName = m_window.navigationTypeName(request.navigationType);
            if (request.navigationType === WebEngineView.LinkClickedNavigation) {
                request.action = WebEngineNavigationRequest.IgnoreRequest;
                Logger.log(LoggerLevel.Warning, "Ignoring navigation request (" + typeName + "): " + request.url);
            } else if (!Controller.isWebClientUrl(request.url)) {
                request.action = WebEngineNavigationRequest.IgnoreRequest;
                Logger.log(LoggerLevel.Warning, "Ignoring navigation request outside the web client ("
                           + typeName + (request.isMainFrame ? "" : ", frame") + "): " + request.url);
            } else {
                request.action = WebEngineNavigationRequest.AcceptRequest;
                Logger.log(LoggerLevel.Info, "Accepting navigation request (" + typeName + "): " + request.url);
            }
        }

        onNewViewRequested: {
            const name = m_window.destinationName(request.destination);
            const url = request.requestedUrl;
            if (url.toString() !== "" && request.destination === WebEngineView.NewViewInTab
                    && Controller.isExternalUrl(url)) {
                Logger.log(LoggerLevel.Info, "Accepting new view request (" + name + "): " + url);
                Qt.openUrlExternally(url);
            } else {
                Logger.log(LoggerLevel.Warning, "Ignoring new view request (" + name + "): " + JSON.stringify(url));
            }
        }

        onFullScreenRequested: {
            Logger.log(LoggerLevel.Info, "Request fullscreen: " + request.toggleOn);
        }

        onJavaScriptConsoleMessage: {
            switch (level) {
            case WebEngineView.InfoMessageLevel:
                Logger.log(LoggerLevel.Info, "[Web] " + message);
                break;
            case WebEngineView.WarningMessageLevel:
                Logger.log(LoggerLevel.Warning, "[Web] " + message);
                break;
            case WebEngineView.ErrorMessageLevel:
                Logger.log(LoggerLevel.Error, "[Web] " + message);
                break;
            }
        }

        onCertificateError: {
            Logger.log(LoggerLevel.Error, error.url + ": " + error.description + error.error);
        }

        onFileDialogRequested: {
            request.accepted = true;
            m_fileDialogLoader.active = true;
            const dialog = m_fileDialogLoader.item;
            const onAccepted = function() {
                disconnectDialog();
                request.dialogAccept(Array.from(dialog.fileUrls, String));
            };
            const onRejected = function() {
                disconnectDialog();
                request.dialogReject();
            };
            const disconnectDialog = function() {
                dialog.accepted.disconnect(onAccepted);
                dialog.rejected.disconnect(onRejected);
            };
            dialog.accepted.connect(onAccepted);
            dialog.rejected.connect(onRejected);
            dialog.open();
        }

        onContextMenuRequested: {
            request.accepted = true;
            const selected = request.selectedText !== null && request.selectedText !== "";
            if (!request.isContentEditable && !selected)
                return;
            m_contextMenuLoader.active = true;
            const menu = m_contextMenuLoader.item;
            menu.m_editable = request.isContentEditable;
            menu.m_selected = selected;
            menu.m_editFlags = request.editFlags;
            menu.popup();
        }
    }

    Loader {
        id: m_mpvPlayerCoverLoader
        z: 200
        anchors.fill: parent
        asynchronous: false
        visible: false
        source: m_isLinux ? "qrc:/views/PlayerCover.qml" : ""
    }

    // Shown only when there is no web client to load, so that the screen is never left black
    // without a word.
    Text {
        id: m_noWebClientMessage
        z: 250
        anchors.centerIn: parent
        width: parent.width * 0.8
        visible: m_webClientUrl === ""
        color: "#ffffff"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: Math.max(Math.round(m_window.height / 30), 14)
        // Laid out only when shown: the fonts are not needed before the page otherwise.
        text: visible ? qsTr("The web client is not installed.\nReinstall %1, or start it with --url to load another client.")
                            .arg(App.applicationName) : ""
    }

    Rectangle {
        id: m_debugOverlay
        z: 300
        anchors.fill: parent
        color: "#000000"
        opacity: 0.7
        visible: false

        GridLayout {
            anchors.fill: parent
            anchors.margins: 45
            columns: 2
            columnSpacing: 45

            Text {
                id: m_debugOverlayLeft
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: "#ffffff"
                wrapMode: Text.WrapAnywhere
                lineHeight: 1.5
                font.pixelSize: Math.round(m_window.height / 85)
            }

            Text {
                id: m_debugOverlayRight
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: "#ffffff"
                wrapMode: Text.WrapAnywhere
                lineHeight: 1.5
                font.pixelSize: Math.round(m_window.height / 85)
            }
        }
    }

    ParallelAnimation {
        id: m_showAnimation
        NumberAnimation { target: m_webView; property: "opacity"; to: 1.0; duration: 200 }
        NumberAnimation { target: m_logoImage; property: "opacity"; to: 0.0; duration: 200 }
        NumberAnimation { target: m_logoImage; property: "scale"; to: 0.9; duration: 200 }
    }

    ParallelAnimation {
        id: m_hideAnimation
        NumberAnimation { target: m_webView; property: "opacity"; to: 0.0; duration: 200 }
        NumberAnimation { target: m_logoImage; property: "opacity"; to: 1.0; duration: 200 }
        NumberAnimation { target: m_logoImage; property: "scale"; to: 1.0; duration: 200 }
    }

    // The file dialog and the context menu come from the larger control modules: each is built on
    // its first use, so that the page does not wait for them at start.
    Loader {
        id: m_fileDialogLoader
        active: false
        asynchronous: false
        source: "qrc:/views/WebFileDialog.qml"
    }

    Loader {
        id: m_contextMenuLoader
        active: false
        asynchronous: false
        source: "qrc:/views/WebContextMenu.qml"
        onLoaded: item.m_webView = m_webView
    }

    Shortcut {
        sequences: [StandardKey.FullScreen]
        onActivated: Controller.toggleFullscreen(true)
    }
    Shortcut {
        sequence: "Alt+Return"
        enabled: m_isWindows
        onActivated: Controller.toggleFullscreen(true)
    }
    Shortcut {
        sequences: [StandardKey.Back]
        enabled: m_webView.canGoBack
        onActivated: m_webView.triggerWebAction(WebEngineView.Back)
    }
    Shortcut {
        sequences: [StandardKey.Forward]
        enabled: m_webView.canGoForward
        onActivated: m_webView.triggerWebAction(WebEngineView.Forward)
    }
    Shortcut {
        sequence: "Ctrl+Left"
        enabled: m_isMac && m_webView.canGoBack
        onActivated: m_webView.triggerWebAction(WebEngineView.Back)
    }
    Shortcut {
        sequence: "Ctrl+Right"
        enabled: m_isMac && m_webView.canGoForward
        onActivated: m_webView.triggerWebAction(WebEngineView.Forward)
    }
    Shortcut {
        sequence: "Ctrl+M"
        enabled: m_isMac
        onActivated: m_window.visibility = Window.Minimized
    }
    Shortcut {
        sequences: [StandardKey.Refresh]
        onActivated: {
            Controller.setClientReady(false);
            m_webView.triggerWebAction(WebEngineView.Reload);
            Controller.stopPlayback();
        }
    }
    Shortcut {
        sequences: [StandardKey.Preferences]
        onActivated: Controller.openSettings()
    }
}
