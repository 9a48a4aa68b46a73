# The real Continue CLI (tests/agents/continue) loads what the Continue installer wrote.
relayden_add_agent_test(agents.continue continue continue.test.mjs 600)
