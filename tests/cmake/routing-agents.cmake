# Real coding agents from npm (Cline CLI, Codex CLI) against relayden-testserver and the real
# bridge program with a scripted agent, carrying out its tool calls with their own tools.
relayden_add_agent_test(agents.routing routing real-agents.test.mjs 300)
