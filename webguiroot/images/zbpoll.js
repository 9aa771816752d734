// Page poll of the management pages: every few seconds asks the server whether new events arrived
// (ajaxgetevent.cgi) and which disk checks run (checkdisktime.cgi). When something changed, or while
// a check runs, the page's main part and its navigation are fetched again and put in place, so an
// open page shows a failed disk, the navigation's marks or a check's progress without being
// reloaded. Pages work without this script.
(function () {
  'use strict';
  var body = document.body;
  var session = body.getAttribute('data-zb-session');
  var controller = body.getAttribute('data-zb-controller') || '0';
  if (!session || !window.fetch || !window.DOMParser) return;
  var interval = 3000;
  var checksRan = false;
  var stopped = false;

  function post(page) {
    return fetch('/' + controller + '/' + page, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Accept': 'application/xml' },
      body: 'userid=' + encodeURIComponent(session),
      credentials: 'omit',
      cache: 'no-store'
    }).then(function (answer) { return answer.text(); })
      .then(function (text) { return new DOMParser().parseFromString(text, 'application/xml'); });
  }

  // The address that shows this page again without repeating an action: only a page opened by a
  // link (its address carries the session and no func) is drawn again; the answer to a posted form
  // (a command's output, an action's message) stays as it is.
  function pageAddress() {
    var search = window.location.search;
    if (search && /(^\?|&)userid=/.test(search) && !/(^\?|&)func=/.test(search)) {
      return window.location.pathname + search;
    }
    return null;
  }

  function userIsEditing() {
    var active = document.activeElement;
    if (!active) return false;
    var tag = active.tagName;
    if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
    return !!document.querySelector('details[open]');
  }

  // The disk health page posts a warning for every critical disk each time it is built: drawing it
  // again on every new event would feed itself.
  var selfPosting = /\/dqm\.cgi$/.test(window.location.pathname);

  function refreshMain() {
    var address = pageAddress();
    if (userIsEditing() || selfPosting || !address) return Promise.resolve();
    return fetch(address, { headers: { 'Accept': 'text/html' }, credentials: 'omit', cache: 'no-store' })
      .then(function (answer) { return answer.text(); })
      .then(function (text) {
        var answer = new DOMParser().parseFromString(text, 'text/html');
        if (userIsEditing()) return;
        var fresh = answer.getElementById('main');
        var current = document.getElementById('main');
        if (fresh && current) current.replaceWith(document.importNode(fresh, true));
        // The navigation's marks (an array or disk that needs attention) follow the page.
        var selector = 'nav[aria-label="Management"]';
        var freshNav = answer.querySelector(selector);
        var currentNav = document.querySelector(selector);
        if (freshNav && currentNav) currentNav.replaceWith(document.importNode(freshNav, true));
      });
  }

  function tick() {
    if (stopped) return;
    Promise.all([post('ajaxgetevent.cgi'), post('checkdisktime.cgi')]).then(function (answers) {
      var event = answers[0].querySelector('event_id');
      if (!event) {
        stopped = true;  // the session ended: the server answered with its login page
        return undefined;
      }
      var checks = answers[1].querySelectorAll('checkdisk').length > 0;
      // A part of the page that moves by itself (a rebuild's share on the health line) is drawn
      // again on every poll.
      var live = !!document.querySelector('[data-zb-live]');
      var changed = event.textContent !== '0' || checks || checksRan || live;
      checksRan = checks;
      return changed ? refreshMain() : undefined;
    }).catch(function () { /* the server is away: try again later */ })
      .then(function () { if (!stopped) window.setTimeout(tick, interval); });
  }

  window.setTimeout(tick, interval);
}());
