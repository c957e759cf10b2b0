"""A local HTTP server for one browser run: it serves the files of a
directory to the page and keeps what the page posts back, by path.

It listens on 127.0.0.1 only, on a port the system picks, so that runs in
parallel never meet and nothing outside the machine can reach it.
"""
import functools
import http.server
import threading

# The path the page posts its report to, last of all.
REPORT = "/report"


class _Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *arguments, directory, server_state, **keywords):
        self.server_state = server_state
        super().__init__(*arguments, directory=directory, **keywords)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        state = self.server_state
        with state.lock:
            state.posts[self.path] = body
        self.send_response(204)
        self.end_headers()
        if self.path == REPORT:
            state.reported.set()

    def log_message(self, format, *arguments):
        # Every request goes to the log that a failure prints, not to the
        # test's output.
        with self.server_state.lock:
            self.server_state.log.append(format % arguments)


class _State:
    def __init__(self):
        self.lock = threading.Lock()
        self.posts = {}
        self.log = []
        self.reported = threading.Event()


class ReportServer:
    """Serves directory until closed; a context manager."""

    def __init__(self, directory):
        self._state = _State()
        handler = functools.partial(_Handler, directory=directory, server_state=self._state)
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self._server.server_address[1], name)

    def wait_for_report(self, timeout):
        """True once the page has posted its report, False after timeout
        seconds without it."""
        return self._state.reported.wait(timeout)

    def posted(self, path):
        """The body posted to path, or None."""
        with self._state.lock:
            return self._state.posts.get(path)

    def log(self):
        with self._state.lock:
            return "\n".join(self._state.log)
