"use strict";
// What every test page shares: its lines on the screen and in the console (which reaches the log)
// under "e2e <page>: ", the failed checks, calls with the channel's callback as promises, the
// deferred replies, the verdict in storage ("web/e2eResult") and the connection to the channel.
// Load it with data-page="<page>" after qwebchannel.js; the page defines what it checks.
const pageName = document.currentScript.dataset.page;
const failures = [];
let checks = 0;

function say(text) {
  document.getElementById("out").textContent += "\n" + text;
  console.log("e2e " + pageName + ": " + text);
}

function check(what, condition, detail) {
  ++checks;
  if (!condition) {
    failures.push(what);
    say("FAIL " + what + (detail === undefined ? "" : " " + JSON.stringify(detail)));
  }
  return condition;
}

// A call with the channel's callback as a promise; a call that never answers fails the run.
function call(object, method, ...args) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no reply to " + method)), 10000);
    object[method](...args, (reply) => { clearTimeout(timer); resolve(reply); });
  });
}

// The player answers most calls with a deferred index; the real reply follows through the system
// object under that index, never before the deferred reply itself.
function deferredReplies(system) {
  const arrived = new Map();
  const waiting = new Map();
  system.onDeferredReturnValueAvailable.connect((index, value) => {
    const resolve = waiting.get(index);
    if (resolve) {
      waiting.delete(index);
      resolve(value);
    } else {
      arrived.set(index, value);
    }
  });
  return async (object, method, ...args) => {
    const reply = await call(object, method, ...args);
    if (!check(method + " is deferred", reply && reply.errorCode === 3 && reply.result && reply.result.deferred, reply))
      return reply;
    const index = reply.result.deferred.index;
    if (arrived.has(index))
      return arrived.get(index);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no deferred reply to " + method)), 15000);
      waiting.set(index, (value) => { clearTimeout(timer); resolve(value); });
    });
  };
}

// Stores the verdict of the checks ("pass" or the failed ones), says it (success when all passed)
// and ends the program.
async function report(objects, success) {
  const result = failures.length ? "fail: " + failures.join("; ") : "pass";
  if (objects.storage)
    await call(objects.storage, "setItem", "e2eResult", result);
  say(failures.length ? "done with " + failures.length + " failures" : success);
  if (objects.system)
    objects.system.exit();
}

// Runs the page's checks on the channel's objects; an error they throw is said as a failure.
function connect(run) {
  if (typeof qt === "undefined" || typeof QWebChannel === "undefined") {
    say("FAIL no web channel");
    return;
  }
  new QWebChannel(qt.webChannelTransport, async (channel) => {
    try {
      await run(channel.objects);
    } catch (error) {
      say("FAIL " + error);
    }
  });
}
