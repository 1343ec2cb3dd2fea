// The server client's loopback HTTP server, compiled into this suite as it stands.
#include "server/TestHTTPServer.cpp"
