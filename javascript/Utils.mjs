// Helpers of the web window's scene.

// Places a container (the in-scene video or the player cover) over the web view as the page
// asks: details holds position ("none", "top-left", "top-right", "bottom-left", "bottom-right"),
// width and height (-1 takes the web view's size; both -1 fill it) and the two edge gutters.
export function ShrinkContainerTo(webView, container, details) {
    container.anchors.fill = undefined;
    container.anchors.top = undefined;
    container.anchors.bottom = undefined;
    container.anchors.left = undefined;
    container.anchors.right = undefined;
    container.anchors.topMargin = 0;
    container.anchors.bottomMargin = 0;
    container.anchors.leftMargin = 0;
    container.anchors.rightMargin = 0;
    container.width = 0;
    container.height = 0;

    const position = details.position;
    if (position === "none")
        return;

    if (details.width === -1 && details.height === -1) {
        container.anchors.fill = webView;
        return;
    }

    container.width = details.width === -1 ? webView.width : details.width;
    container.height = details.height === -1 ? webView.height : details.height;

    if (position === "bottom-left" || position === "bottom-right") {
        container.anchors.bottom = webView.bottom;
        container.anchors.bottomMargin = details.edgeGutterY;
    } else if (position === "top-left" || position === "top-right") {
        container.anchors.top = webView.top;
        container.anchors.topMargin = details.edgeGutterY;
    }

    if (position === "bottom-left" || position === "top-left") {
        container.anchors.left = webView.left;
        container.anchors.leftMargin = details.edgeGutterX;
    } else if (position === "bottom-right" || position === "top-right") {
        container.anchors.right = webView.right;
        container.anchors.rightMargin = details.edgeGutterX;
    }
}
