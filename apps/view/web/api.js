// Requests to the viewer's JSON API. A failure is thrown as an ApiError with
// the server's word for it (`code`, which the page says in the user's
// language) and its reason (`detail`, shown on demand).

export class ApiError extends Error {
  constructor(code, detail, status) {
    super(detail || code);
    this.code = code;
    this.detail = detail || '';
    this.status = status;
  }
}

export async function api(path, body, signal) {
  const init = body === undefined ? {signal} : {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body), signal};
  let response;
  try {
    response = await fetch(path, init);
  } catch (e) {
    if (e.name === 'AbortError') throw e;
    throw new ApiError('network', e.message, 0);
  }
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  if (!response.ok) {
    throw new ApiError((data && data.code) || 'failed',
        (data && data.error) || `${response.status} ${response.statusText}`, response.status);
  }
  return data;
}
