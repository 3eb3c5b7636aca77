package instapp;

/** Calls into a package of java.base that is not exported to this module, by reflection. */
public class Internal {
    public static Object isBooted() throws Exception {
        return Class.forName("jdk.internal.misc.VM").getMethod("isBooted").invoke(null);
    }
}
