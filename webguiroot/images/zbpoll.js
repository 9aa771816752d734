// Page poll of the management pages: every few seconds asks the server whether anything changed
// since the page was drawn (ajaxgetevent.cgi with the change number the page was drawn with, the
// body's data-zb-change) and which disk checks run (checkdisktime.cgi). Each page keeps its own
// number, so every page in every tab and session redraws once per change. When something changed, while a
// check runs, or while the page shows a task's progress, the page's main part and its navigation
// are fetched again and put in place, so an open page shows a failed disk, the navigation's marks,
// a check's or a rebuild's progress without being reloaded. The answer to a posted form is drawn
// again from the page it belongs to (the body's data-zb-refresh), keeping the action's messages.
// When the server does not answer, a banner says so until it answers again; when the session has
// ended, a banner says that and leads to the login page. Pages work without this script.
(function () {
  'use strict';
  var body = document.body;
  var session = body.getAttribute('data-zb-session');
  var controller = body.getAttribute('data-zb-controller') || '0';
  if (!session || !window.fetch || !window.DOMParser) return;
  var interval = 3000;
  // A server that takes longer than this to answer a poll counts as not answering.
  var answerLimit = 10000;
  var checksRan = false;
  var stopped = false;
  // The change number of what the page shows (moves on with each redraw).
  var drawnAt = body.getAttribute('data-zb-change');

  function timedFetch(address, options) {
    if (!window.AbortController) return fetch(address, options);
    var abort = new AbortController();
    var timer = window.setTimeout(function () { abort.abort(); }, answerLimit);
    options.signal = abort.signal;
    return fetch(address, options).then(function (answer) {
      return answer.text().then(function (text) {
        window.clearTimeout(timer);
        return text;
      });
    }, function (error) {
      window.clearTimeout(timer);
      throw error;
    });
  }

  function post(page, extra) {
    return timedFetch('/' + controller + '/' + page, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Accept': 'application/xml' },
      body: 'userid=' + encodeURIComponent(session) + (extra || ''),
      credentials: 'omit',
      cache: 'no-store'
    }).then(function (text) { return new DOMParser().parseFromString(text, 'application/xml'); });
  }

  // A banner above the page (id, text, an optional link), or none when text is null.
  function banner(id, text, linkText, linkHref) {
    var old = document.getElementById(id);
    if (text === null) {
      if (old) old.remove();
      return;
    }
    if (old) return;
    var note = document.createElement('p');
    note.id = id;
    note.className = 'zb-banner';
    note.setAttribute('role', 'alert');
    note.textContent = text;
    if (linkText) {
      note.appendChild(document.createTextNode(' '));
      var link = document.createElement('a');
      link.href = linkHref;
      link.textContent = linkText;
      note.appendChild(link);
    }
    var page = document.querySelector('.zb-body');
    body.insertBefore(note, page || body.firstChild);
  }

  function disconnected(yes) {
    banner('zb-disconnected', yes ? 'Disconnected: the server does not answer. The page shows what it last knew.' : null);
  }

  // The address that shows this page again without repeating an action: a page opened by a link
  // (its address carries the session and no func) is itself; the answer to a posted form is drawn
  // from the page it belongs to when the page names one, else it stays as it is.
  function pageAddress() {
    var search = window.location.search;
    if (search && /(^\?|&)userid=/.test(search) && !/(^\?|&)func=/.test(search)) {
      return { address: window.location.pathname + search, posted: false };
    }
    var refresh = body.getAttribute('data-zb-refresh');
    return refresh ? { address: refresh, posted: true } : null;
  }

  function userIsEditing() {
    var active = document.activeElement;
    if (!active) return false;
    var tag = active.tagName;
    if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
    return !!document.querySelector('details[open]');
  }

  // A note the page shows once (data-zb-keep, such as the initial-password hint) stays in view when
  // the page is drawn again without it, until the administrator leaves the page.
  function keepNotes(current, next) {
    current.querySelectorAll('[data-zb-keep]').forEach(function (note) {
      var name = note.getAttribute('data-zb-keep');
      if (next.querySelector('[data-zb-keep="' + name + '"]')) return;
      var heading = next.querySelector('h1');
      if (heading) {
        heading.after(note);
      } else {
        next.prepend(note);
      }
    });
  }

  function refreshMain() {
    var target = pageAddress();
    if (userIsEditing() || !target) return Promise.resolve();
    return timedFetch(target.address, { headers: { 'Accept': 'text/html' }, credentials: 'omit', cache: 'no-store' })
      .then(function (text) {
        var answer = new DOMParser().parseFromString(text, 'text/html');
        if (userIsEditing()) return;
        var fresh = answer.getElementById('main');
        var current = document.getElementById('main');
        if (!fresh || !current || !answer.querySelector('nav[aria-label="Management"]')) return;
        var next = document.importNode(fresh, true);
        keepNotes(current, next);
        if (target.posted) {
          // The answer of the action stays in view above the page drawn again.
          var messages = current.querySelector('.zb-messages');
          var freshMessages = next.querySelector('.zb-messages');
          if (freshMessages) freshMessages.remove();
          var heading = next.querySelector('h1');
          if (messages && heading) heading.after(messages);
        }
        current.replaceWith(next);
        // What the page shows now is as new as the page just drawn.
        var number = answer.body && answer.body.getAttribute('data-zb-change');
        if (number) drawnAt = number;
        // The navigation's marks (an array or disk that needs attention) follow the page.
        var selector = 'nav[aria-label="Management"]';
        var freshNav = answer.querySelector(selector);
        var currentNav = document.querySelector(selector);
        if (freshNav && currentNav) currentNav.replaceWith(document.importNode(freshNav, true));
      });
  }

  function tick() {
    if (stopped) return;
    var asked = drawnAt ? '&change=' + encodeURIComponent(drawnAt) : '';
    // A page that shows the enclosure's properties asks for a new reading of them (data-zb-enclosure).
    if (document.querySelector('[data-zb-enclosure]')) asked += '&enclosure=1';
    Promise.all([post('ajaxgetevent.cgi', asked), post('checkdisktime.cgi')]).then(function (answers) {
      disconnected(false);
      var event = answers[0].querySelector('event_id');
      if (!event) {
        stopped = true;  // the session ended: the server answered with its login page
        banner('zb-session-ended', 'Your session has ended.', 'Log in again', '/');
        return undefined;
      }
      var checks = answers[1].querySelectorAll('checkdisk').length > 0;
      // A part of the page that moves by itself (a rebuild's share on the health line, a task's
      // progress) is drawn again on every poll.
      var live = !!document.querySelector('[data-zb-live], .zb-progress');
      var changed = event.textContent !== '0' || checks || checksRan || live;
      checksRan = checks;
      return changed ? refreshMain() : undefined;
    }, function () {
      disconnected(true);  // try again later
    }).catch(function () { /* a page that could not be drawn again stays as it is */ })
      .then(function () { if (!stopped) window.setTimeout(tick, interval); });
  }

  window.setTimeout(tick, interval);
}());
