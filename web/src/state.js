// The page's state; it lives as long as the page and is only touched on the script thread.
export const state = {
  folder: null, // the chosen folder: what Start shares and the open-folder button opens
  share: null, // the answer of the last successful start, until the share ends
  statusKey: 'status.idle',
  dragDepth: 0, // drag entries not yet matched by a leave
  errorKey: null, // the text key the error box shows; null for a message of its own
};
