// Nothing: the fixture is configured, never built.
