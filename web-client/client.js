// The embedded web client: connects to the program's bridge objects over the web channel, tells
// the program that it is ready and shows what the bridge reports. It plays the sample clip that
// is installed beside the program with the picture showing through the page and a small bar of
// state, position and duration over it, drives the player with the input maps' actions, and tears
// the player down on "back".
"use strict";

(function () {
  const statusLine = document.getElementById("status");
  const facts = document.getElementById("facts");

  function setStatus(text, isError) {
    statusLine.textContent = text;
    statusLine.classList.toggle("error", Boolean(isError));
  }

  // One row of the facts list, created on first use and updated afterwards.
  function showFact(name, value) {
    let row = facts.querySelector('[data-fact="' + name + '"]');
    if (!row) {
      const term = document.createElement("dt");
      term.textContent = name;
      row = document.createElement("dd");
      row.dataset.fact = name;
      facts.append(term, row);
    }
    row.textContent = value;
  }

  function describeValue(value) {
    if (value === null || value === undefined)
      return "-";
    if (typeof value === "object")
      return JSON.stringify(value);
    return String(value);
  }

  // Every bridge call answers { errorCode, result }; 0 is success.
  function replyText(reply) {
    if (!reply || reply.errorCode !== 0)
      return "error " + (reply ? reply.errorCode : "(no reply)");
    return describeValue(reply.result);
  }

  function showSystem(system) {
    system.describe(function (reply) {
      if (!reply || reply.errorCode !== 0 || !reply.result) {
        showFact("System", replyText(reply));
        return;
      }
      const d = reply.result;
      showFact("Product", describeValue(d.product));
      showFact("Version", describeValue(d.applicationVersion));
      showFact("Platform", describeValue(d.platform) + " " + describeValue(d.platformVersion));
      showFact("Host", describeValue(d.machineHostName));
    });
  }

  function showServer(server) {
    const show = function () {
      server.getAll(function (reply) {
        if (!reply || reply.errorCode !== 0 || !reply.result) {
          showFact("Server", replyText(reply));
          return;
        }
        const r = reply.result;
        const part = function (key) { return r[key] ? r[key].result : undefined; };
        showFact("Server", describeValue(part("protocol")) + "://" + describeValue(part("address"))
                           + ":" + describeValue(part("port")));
      });
    };
    show();
    if (server.onChanged)
      server.onChanged.connect(show);
  }

  function showDisplay(display) {
    const show = function () {
      display.get(["currentDisplayMode"], function (reply) {
        const entry = reply && reply.result ? reply.result.currentDisplayMode : undefined;
        if (!entry || entry.errorCode !== 0) {
          showFact("Display mode", replyText(entry));
          return;
        }
        const mode = entry.result || {};
        if (mode.width === undefined) {
          showFact("Display mode", "unknown");
          return;
        }
        showFact("Display mode", mode.width + "x" + mode.height + " @ " + Number(mode.refreshRate).toFixed(3) + " Hz");
      });
    };
    show();
    if (display.refreshRateChanged)
      display.refreshRateChanged.connect(show);
  }

  const visibilityNames = ["hidden", "automatic", "windowed", "minimized", "maximized", "full screen"];
  const keepOnTopNames = ["never", "while playing", "always"];

  // The window's visibility as the program reports it, kept up to date; the button toggles full screen.
  function showVisibility(system) {
    const show = function (visibility) {
      showFact("Window", visibilityNames[visibility] || ("state " + visibility));
    };
    system.get(["visibility"], function (reply) {
      const entry = reply && reply.result ? reply.result.visibility : undefined;
      if (!entry || entry.errorCode !== 0) {
        showFact("Window", replyText(entry));
        return;
      }
      show(entry.result);
    });
    system.onVisibilityChanged.connect(show);
    const button = document.getElementById("fullscreen");
    button.hidden = false;
    button.addEventListener("click", function () { system.toggleFullscreen(); });
  }

  function showSettings(settings) {
    const show = function (value) {
      showFact("Keep on top", value === null || value === undefined ? keepOnTopNames[0]
                                                                     : (keepOnTopNames[value] || String(value)));
    };
    settings.get(["keepOnTop"], function (reply) {
      const entry = reply && reply.result ? reply.result.keepOnTop : undefined;
      if (!entry || entry.errorCode !== 0) {
        showFact("Keep on top", replyText(entry));
        return;
      }
      show(entry.result);
    });
    settings.onChanged.connect(function (key, value) {
      if (key === "keepOnTop")
        show(value);
    });
  }

  // The page's own storage: how many times this client has started here.
  function countStart(storage) {
    storage.getItem("starts", function (reply) {
      const before = reply && reply.errorCode === 0 && typeof reply.result === "number" ? reply.result : 0;
      const starts = before + 1;
      storage.setItem("starts", String(starts), function (written) {
        showFact("Starts", written && written.errorCode === 0 ? String(starts) : replyText(written));
      });
    });
  }

  // Focus moves between the page's controls by direction; the nearest control that lies that way
  // wins, with the distance across the direction counted double.
  function controls() {
    return Array.from(document.querySelectorAll("button")).filter(function (b) { return !b.hidden && !b.disabled; });
  }

  function moveFocus(direction) {
    const all = controls();
    if (!all.length)
      return;
    const current = document.activeElement;
    if (all.indexOf(current) < 0) {
      all[0].focus();
      return;
    }
    const from = current.getBoundingClientRect();
    const cx = from.left + from.width / 2;
    const cy = from.top + from.height / 2;
    let best = null;
    let bestScore = Infinity;
    all.forEach(function (candidate) {
      if (candidate === current)
        return;
      const r = candidate.getBoundingClientRect();
      const dx = r.left + r.width / 2 - cx;
      const dy = r.top + r.height / 2 - cy;
      const along = { up: -dy, down: dy, left: -dx, right: dx }[direction];
      const across = direction === "up" || direction === "down" ? Math.abs(dx) : Math.abs(dy);
      if (along <= 0)
        return;
      const score = along + 2 * across;
      if (score < bestScore) {
        bestScore = score;
        best = candidate;
      }
    });
    if (best)
      best.focus();
  }

  // Replies that the program gives later: a call answers { errorCode: 3, result: { deferred:
  // { index } } } at once, and the real reply follows through the system object under that index.
  function deferredCalls(system) {
    const waiting = {};
    const early = {};
    system.onDeferredReturnValueAvailable.connect(function (index, value) {
      if (waiting[index]) {
        waiting[index](value);
        delete waiting[index];
      } else {
        early[index] = value;
      }
    });
    return function (object, method, args, done) {
      object[method].apply(object, args.concat([function (reply) {
        const deferred = reply && reply.errorCode === 3 && reply.result ? reply.result.deferred : null;
        if (!deferred) {
          done(reply);
        } else if (early[deferred.index] !== undefined) {
          done(early[deferred.index]);
          delete early[deferred.index];
        } else {
          waiting[deferred.index] = done;
        }
      }]));
    };
  }

  const stateNames = ["stopped", "playing", "paused"];
  const seekStepMs = 10000;

  function seconds(ms) {
    return Math.floor(ms / 1000);
  }

  // "m:ss" for the bar.
  function clock(ms) {
    const s = seconds(ms);
    return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
  }

  // The sample clip: queued (it loads paused), played once the queue has answered, followed to its
  // end. While it plays or is paused the page lets the picture through and keeps only the bar;
  // when the player stops (the end, "back", an error) the page comes back with the focus on the
  // control that started the clip. "back" tears the player down: the display goes back to its mode
  // from before the clip. Answers the handler of the actions meant for the player.
  function followPlayer(player, call) {
    const clip = new URL("../sample.mp4", location.href).href;
    const button = document.getElementById("play");
    const bar = document.getElementById("bar");
    const barState = document.getElementById("bar-state");
    const barPosition = document.getElementById("bar-position");
    const barAction = document.getElementById("bar-action");
    let state = 0;
    let positionMs = 0;
    let durationMs = 0;
    let reportedSecond = -1;
    let lastAction = "-";
    let startedBy = button;
    let picture = false;
    showFact("Player", stateNames[0]);
    showFact("Position", "-");
    showFact("Duration", "-");

    function updateBar() {
      if (!picture)
        return;
      barState.textContent = stateNames[state] || ("state " + state);
      barPosition.textContent = clock(positionMs) + " / " + (durationMs ? clock(durationMs) : "-:--");
      barAction.textContent = lastAction;
    }

    function showPicture(on) {
      if (on === picture)
        return;
      picture = on;
      document.documentElement.classList.toggle("picture", on);
      bar.hidden = !on;
      if (on) {
        updateBar();
        console.info("Web client: the picture shows");
      } else {
        startedBy.focus();
        console.info("Web client: the page is back");
      }
    }

    // A refused call is shown where the person looks at that moment: the bar or the status line.
    function refused(what, reply) {
      const text = what + ": " + replyText(reply);
      console.warn("Web client: " + text);
      if (picture) {
        lastAction = text;
        updateBar();
      } else {
        setStatus(text + ".", true);
      }
    }

    function request(method, args, what) {
      console.info("Web client: " + what + " requested at " + seconds(positionMs) + " s");
      call(player, method, args, function (reply) {
        if (!reply || reply.errorCode !== 0)
          refused(what, reply);
      });
    }

    function seekBy(deltaMs) {
      let target = Math.max(0, positionMs + deltaMs);
      if (durationMs)
        target = Math.min(target, durationMs);
      request("seekTo", [target], "seek to " + seconds(target) + " s");
      // Counted from here on, so that presses in quick succession add up before the player reports.
      positionMs = target;
      updateBar();
    }

    function back() {
      call(player, "teardown", [], function (torn) {
        call(player, "stop", [], function () {
          showFact("Player", torn && torn.errorCode === 0 ? "torn down" : "teardown " + replyText(torn));
          console.info("Web client: player torn down (" + (torn ? torn.errorCode : "no reply") + ")");
          showPicture(false);
        });
      });
    }

    player.onPlaybackStateChanged.connect(function (newState) {
      state = newState;
      showFact("Player", stateNames[state] || ("state " + state));
      console.info("Web client: player " + (stateNames[state] || state));
      showPicture(state === 1 || state === 2);
      updateBar();
    });
    player.onDurationUpdate.connect(function (ms) {
      durationMs = ms;
      showFact("Duration", seconds(ms) + " s");
      updateBar();
    });
    player.onPositionUpdate.connect(function (ms) {
      positionMs = ms;
      showFact("Position", seconds(ms) + " s");
      updateBar();
      if (seconds(ms) !== reportedSecond) {
        reportedSecond = seconds(ms);
        console.info("Web client: player position " + reportedSecond + " s of " + seconds(durationMs) + " s");
      }
    });
    player.onError.connect(function (code) {
      setStatus("The player reports error " + code + ".", true);
      console.error("Web client: player error " + code);
      showPicture(false);
    });

    button.hidden = false;
    button.focus();
    console.info("Web client: the sample clip is ready to play");
    button.addEventListener("click", function (event) {
      reportedSecond = -1;
      positionMs = 0;
      startedBy = event.currentTarget;
      call(player, "queue", [{ url: clip }], function (queued) {
        if (!queued || queued.errorCode !== 0) {
          setStatus("The sample clip could not be queued: " + replyText(queued) + ".", true);
          return;
        }
        call(player, "play", [], function (played) {
          if (!played || played.errorCode !== 0)
            setStatus("The sample clip does not play: " + replyText(played) + ".", true);
        });
      });
    });

    // Every action shows on the bar; while the bar shows, the playback actions and the
    // directions drive the player. "back" and "stop" tear it down at any time.
    return function handle(action) {
      lastAction = action;
      updateBar();
      if (action === "back" || action === "stop") {
        back();
        return true;
      }
      if (!picture)
        return false;
      if (action === "play_pause" || action === "enter")
        action = state === 1 ? "pause" : "play";
      if (action === "play")
        request("play", [], "play");
      else if (action === "pause")
        request("pause", [], "pause");
      else if (action === "seek_forward" || action === "right")
        seekBy(seekStepMs);
      else if (action === "seek_backward" || action === "left")
        seekBy(-seekStepMs);
      else
        return action === "up" || action === "down";
      return true;
    };
  }

  // The actions that the program's input maps send; the last few are shown. The player, while it
  // shows its picture, takes the actions meant for it first.
  function followInput(input, system, player) {
    const recent = [];
    showFact("Last actions", "-");
    input.onKeyReceived.connect(function (actions) {
      recent.unshift(actions.join(" + "));
      recent.length = Math.min(recent.length, 5);
      showFact("Last actions", recent.join(", "));
      actions.forEach(function (action) {
        if (player && player(action))
          return;
        if (action === "up" || action === "down" || action === "left" || action === "right")
          moveFocus(action);
        else if (action === "enter" && controls().indexOf(document.activeElement) >= 0)
          document.activeElement.click();
        else if (action === "toggle_fullscreen" && system)
          system.toggleFullscreen();
      });
    });
  }

  function connect() {
    if (typeof qt === "undefined" || !qt.webChannelTransport || typeof QWebChannel === "undefined") {
      setStatus("No connection to the program: this page runs outside Dorv Taldo.", true);
      console.error("Web client: no web channel transport.");
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      const objects = channel.objects;
      const names = Object.keys(objects).sort();
      showFact("Bridge objects", names.length ? names.join(", ") : "none");
      console.info("Web client: connected; bridge objects: " + (names.length ? names.join(",") : "none"));

      if (objects.system) {
        objects.system.ready(true);
        showSystem(objects.system);
        showVisibility(objects.system);
        setStatus("Connected.", false);
      } else {
        setStatus("Connected, but the program offers no system object yet.", true);
      }
      if (objects.settings)
        showSettings(objects.settings);
      if (objects.storage)
        countStart(objects.storage);
      if (objects.server)
        showServer(objects.server);
      if (objects.display)
        showDisplay(objects.display);
      let player = null;
      if (objects.player && objects.system)
        player = followPlayer(objects.player, deferredCalls(objects.system));
      if (objects.input)
        followInput(objects.input, objects.system, player);
    });
  }

  connect();
})();
