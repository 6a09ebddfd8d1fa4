// Records every event the page receives, so tests can read them back; shows the latest as text.
window.received = [];
const list = document.getElementById('events');
const record = (e) => {
  window.received.push(e);
  const item = document.createElement('li');
  item.textContent = e.event + ' ' + JSON.stringify(e.payload);
  list.appendChild(item);
};
const names = ['demo://ping', 'demo://hostile', 'demo://second-instance', 'window://drag-enter',
  'window://drag-over', 'window://drag-drop', 'window://drag-leave'];
window.ready = Promise.all(names.map((n) => window.__VANTOREL__.listen(n, record)))
  .then(() => { document.getElementById('status').textContent = 'ready'; });
