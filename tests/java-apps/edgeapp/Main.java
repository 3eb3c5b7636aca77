package edgeapp;

/**
 * Prints the loader of its main class and the system class loader, then
 * uses another class of its package.
 */
public class Main {
    public static void main(String[] args) {
        System.out.println("main: loader " + name(Main.class.getClassLoader()) + ", system loader "
                + name(ClassLoader.getSystemClassLoader()));
        System.out.println(Other.text());
        System.out.println("end");
    }

    static String name(ClassLoader loader) {
        return loader == null ? "boot" : loader.getClass().getName();
    }
}
