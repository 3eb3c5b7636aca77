/**
 * quib's own Java classes, as a module of their own on Java 9 and later: the
 * engine defines them in a layer of their own, so that no code outside can
 * reach what they do not export (the host's natives, each agent's
 * Instrumentation and records), not even by reflection. The default hook
 * (which a hook of one's own may extend) and the native file logger are
 * exported.
 */
module com.orx.bramel.quib {
    requires static java.instrument;

    exports com.orx.bramel.quib.injector;
    exports com.orx.bramel.quib.logging;
}
