// Shared helpers of the bundled pages: the connection to the client's `qtbridge` and small renderers.
// The pages also open in an ordinary browser (for a look at the layout); there the bridge is simply absent.
(function (global) {
  'use strict';

  var DASH = '—';

  function byId(id) {
    return document.getElementById(id);
  }

  function setText(id, value) {
    var el = byId(id);
    if (el)
      el.textContent = value === undefined || value === null || value === '' ? DASH : String(value);
  }

  function pad(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function formatTime(date) {
    return pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds());
  }

  // Station records carry the time of their last authentication in seconds since 1970; 0 means none yet.
  function formatEpoch(seconds) {
    if (!seconds)
      return DASH;
    var d = new Date(seconds * 1000);
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + formatTime(d);
  }

  var STATION_COLUMNS = [
    function (s) { return s.ip; },
    function (s) { return s.version; },
    function (s) { return formatEpoch(s.time); }
  ];

  // Fills the page's station table (#neipc-list) with one row per station, or one row that says there is
  // none, and its count badge (#neipc-count) when the page has one.
  function renderStations(stations) {
    var list = Array.isArray(stations) ? stations : [];
    var count = byId('neipc-count');
    if (count) {
      count.textContent = list.length + ' 台在线';
      count.className = 'badge ' + (list.length ? 'ok' : 'muted');
    }
    var tbody = byId('neipc-list');
    if (!tbody)
      return;
    while (tbody.firstChild)
      tbody.removeChild(tbody.firstChild);
    if (list.length === 0) {
      var tr = document.createElement('tr');
      var td = document.createElement('td');
      td.className = 'empty';
      td.colSpan = STATION_COLUMNS.length;
      td.textContent = '暂无在线的监考机';
      tr.appendChild(td);
      tbody.appendChild(tr);
      return;
    }
    list.forEach(function (station) {
      var row = document.createElement('tr');
      row.className = 'station';
      STATION_COLUMNS.forEach(function (column) {
        var cell = document.createElement('td');
        var value = column(station || {});
        cell.textContent = value === undefined || value === null || value === '' ? DASH : String(value);
        row.appendChild(cell);
      });
      tbody.appendChild(row);
    });
  }

  // Calls onReady(bridge) inside the client, onAbsent() anywhere else.
  function connect(onReady, onAbsent) {
    if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
      if (onAbsent)
        onAbsent();
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var bridge = channel.objects.qtbridge;
      if (bridge)
        onReady(bridge);
      else if (onAbsent)
        onAbsent();
    });
  }

  global.Valmora = {
    DASH: DASH,
    byId: byId,
    setText: setText,
    formatTime: formatTime,
    formatEpoch: formatEpoch,
    renderStations: renderStations,
    connect: connect
  };
})(window);
